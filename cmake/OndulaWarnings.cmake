# Warnings for the project's own targets only.
function(ondula_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference)
    if(ONDULA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
