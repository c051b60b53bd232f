# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DVERSION=... -DINCLUDE=...
#       -DOUTPUT=.../ondula.1 -P ManPage.cmake
# Writes OUTPUT from PROGRAM --help with help2man, then OUTPUT.gz beside it.
# The version is given rather than read from `--version`, whose last lines
# name the plug-in this build tree holds: no build folder belongs in the page.
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
            "--name=apply the Ondula wave distortion to images and clips"
            --include=${INCLUDE} --output=${OUTPUT} ${PROGRAM}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "help2man failed on ${PROGRAM} (${result})")
endif()
# -n: no name or time stamp in the header, so that the file depends only on
# the page.
execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz.tmp
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT}.gz.tmp)
    message(FATAL_ERROR "gzip failed on ${OUTPUT} (${result})")
endif()
file(RENAME ${OUTPUT}.gz.tmp ${OUTPUT}.gz)
