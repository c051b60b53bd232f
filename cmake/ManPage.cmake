# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DVERSION=... -DINCLUDE=...
#       -DOUTPUT=.../ondula.1 -P ManPage.cmake
# Writes OUTPUT with help2man from `PROGRAM --help`, with a COMMANDS section
# made of every command's own --help, then OUTPUT.gz beside it.
# The version is given rather than read from `--version`, whose last lines
# name the plug-in this build tree holds: no build folder belongs in the page.

function(run_program out_var)
    execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${ARGN} failed (${result})")
    endif()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The commands, from the list under "Commands:" in the program's help.
run_program(help --help)
string(REGEX MATCH "\nCommands:\n[^\n]*(\n  [^\n]+)*" listing "${help}")
string(REGEX MATCHALL "\n  [a-z]+" names "${listing}")
if(NOT names)
    message(FATAL_ERROR "${PROGRAM} --help lists no commands")
endif()

# Each command's help as preformatted text. The exit codes, the same for
# every command, are in the page once already.
set(commands "[COMMANDS]\n")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    run_program(text ${name} --help)
    string(FIND "${text}" "\nExit codes:" end)
    if(end GREATER 0)
        string(SUBSTRING "${text}" 0 ${end} text)
    endif()
    string(STRIP "${text}" text)
    # Backslashes and minus signs as roff wants them; a line's leading dot,
    # apostrophe or bracket must not read as a request or a section.
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'[])" "\\1\\\\&\\2" text "${text}")
    string(REPLACE "°" "\\(de" text "${text}")  # the angle's unit, readable in any locale
    string(APPEND commands ".SS \"ondula ${name}\"\n.nf\n${text}\n.fi\n")
endforeach()

file(READ ${INCLUDE} include_text)
set(combined ${OUTPUT}.h2m)
file(WRITE ${combined} "${include_text}\n${commands}")

execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
            "--name=apply the Ondula wave distortion to images and clips"
            --include=${combined} --output=${OUTPUT} ${PROGRAM}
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
