# Differential test of the command line against the reference model in model/sph_model.py:
# random WinStupas exports, mapping files and command lines, run through the real program
# and through the model; exit status, console output and the files written must agree.
if(Python3_Interpreter_FOUND)
  add_test(NAME model_agreement
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/model/differential.py
            $<TARGET_FILE:kalvero-konverter> --cases 400 --seed 1)
endif()
