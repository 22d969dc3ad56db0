// A shared module that loads but lacks the window module's entry: the program must refuse it.
extern "C" int kalvero_not_the_window() { return 0; }
