# How the page's WebAssembly is compiled: the page (web/) and the tests of
# its vector code under Node.js (tests/page/) build the parts the same way.
#
# WebAssembly SIMD (-msimd128): the run of positions, the samplers' blend
# and the kit's 8-bit rows have vector forms of their own in it
# (ONDULA_SIMD=baseline in the module's environment pins the per-pixel
# path, as it does natively). Off, the page also runs in a browser without
# SIMD, at about 1.5 times the time. (A new name: build trees of the
# earlier ONDULA_WEB_SIMD, off, keep theirs.)
set(ONDULA_PAGE_SIMD ON CACHE BOOL "Build the page with WebAssembly SIMD")

# ondula_page_flags(<target>...): the page's compile options on each.
function(ondula_page_flags)
    foreach(target ${ARGN})
        if(ONDULA_PAGE_SIMD)
            target_compile_options(${target} PRIVATE -msimd128)
        endif()
        target_compile_options(${target} PRIVATE -O2)
    endforeach()
endfunction()

# Every part is built so: the samplers in services/ and the rows in kit/
# have vector forms too. Called once the parts are defined.
function(ondula_page_parts)
    get_property(parts GLOBAL PROPERTY ONDULA_PARTS)
    ondula_page_flags(${parts})
    # A string-table entry is written over two lines, which clang takes for
    # a missing comma.
    target_compile_options(ondula_setup PRIVATE -Wno-string-concatenation)
endfunction()
