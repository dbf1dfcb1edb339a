# Writes pixmora.thumbnailer: the entry that points the desktop at pixmora-thumbnailer, with the
# MIME types the program reports. Run as cmake -DPROGRAM=... -DOUTPUT=... -P this file.
execute_process(COMMAND ${PROGRAM} --mime-types OUTPUT_VARIABLE types RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR types STREQUAL "")
  message(FATAL_ERROR "pixmora-thumbnailer --mime-types failed (${rc})")
endif()
file(WRITE ${OUTPUT}.tmp "[Thumbnailer Entry]\nTryExec=pixmora-thumbnailer\nExec=pixmora-thumbnailer -s %s %u %o\nMimeType=${types}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
