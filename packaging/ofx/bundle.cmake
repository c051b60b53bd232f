# The OpenFX bundle: hosts look for NAME.ofx.bundle/Contents/<architecture>/
# NAME.ofx in their plug-in folders (Linux-x86-64 and Win64 here), and for
# its icon in Contents/Resources/<identifier>.png.
#   ondula_ofx_bundle(TARGET)  builds TARGET into the bundle in the build
#                              tree and installs the bundle
set(ONDULA_OFX_BUNDLE Ondula.ofx.bundle)
if(WIN32)
    set(ONDULA_OFX_ARCH Win64)
else()
    set(ONDULA_OFX_ARCH Linux-x86-64)
endif()
# Where the bundle goes, relative to the prefix: the Linux packages put it
# under /usr/OFX/Plugins, where Linux hosts look; the Windows ZIP beside the
# programs, to be copied to Common Files\OFX\Plugins.
if(WIN32)
    set(ONDULA_INSTALL_OFXDIR . CACHE STRING "Folder of the OpenFX bundle, relative to the prefix")
else()
    set(ONDULA_INSTALL_OFXDIR OFX/Plugins CACHE STRING
        "Folder of the OpenFX bundle, relative to the prefix")
endif()
set(ONDULA_OFX_BUNDLE_DIR ${CMAKE_BINARY_DIR}/ofx/${ONDULA_OFX_BUNDLE})

function(ondula_ofx_bundle target)
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME "Ondula" SUFFIX ".ofx"
        LIBRARY_OUTPUT_DIRECTORY ${ONDULA_OFX_BUNDLE_DIR}/Contents/${ONDULA_OFX_ARCH}
        RUNTIME_OUTPUT_DIRECTORY ${ONDULA_OFX_BUNDLE_DIR}/Contents/${ONDULA_OFX_ARCH})
    install(TARGETS ${target}
        LIBRARY DESTINATION ${ONDULA_INSTALL_OFXDIR}/${ONDULA_OFX_BUNDLE}/Contents/${ONDULA_OFX_ARCH}
        RUNTIME DESTINATION ${ONDULA_INSTALL_OFXDIR}/${ONDULA_OFX_BUNDLE}/Contents/${ONDULA_OFX_ARCH})
endfunction()
