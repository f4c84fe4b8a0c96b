# Renders the manual page as text: cmake -DGROFF=... -DSOURCE=... -DOUTPUT=... -P render_man.cmake
# Fails on any groff warning, so that a broken macro never reaches a reader.
execute_process(
  COMMAND "${GROFF}" -man -Tutf8 -ww -rLL=78n -P-cbou "${SOURCE}"
  OUTPUT_FILE "${OUTPUT}"
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "groff could not render ${SOURCE} cleanly (status ${status}):\n${warnings}")
endif()
