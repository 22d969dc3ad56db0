# Differential test of the command line against the reference model in model/sph_model.py:
# random WinStupas exports, mapping files and command lines, run through the real program
# and through the model; exit status, console output and the files written must agree.
# The command line prints only how many warnings there are; warnings_probe runs the same
# conversions through the engine and hands the warning texts over for comparison.
add_executable(warnings_probe ${CMAKE_CURRENT_LIST_DIR}/model/warnings_probe.cpp)
target_link_libraries(warnings_probe PRIVATE engine)

if(Python3_Interpreter_FOUND)
  add_test(NAME model_agreement
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/model/differential.py
            $<TARGET_FILE:kalvero-konverter> --probe $<TARGET_FILE:warnings_probe> --cases 400 --seed 1)
endif()
