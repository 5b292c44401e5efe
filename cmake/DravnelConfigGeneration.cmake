# Build-time generation for the configuration area.

set(DRAVNEL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# dravnel_generate_app_config(<out-var> CONFIG <json> ICON <rgba> NAME <base>
#                             [NAMESPACE <ns>] [FUNCTION <name>])
# Adds a build step that turns the configuration file into <base>.cpp (see
# generate_app_config.cmake) and puts the source's path in <out-var>.
function(dravnel_generate_app_config out_var)
  cmake_parse_arguments(G "" "CONFIG;ICON;NAME;NAMESPACE;FUNCTION" "" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}.cpp)
  set(extra "")
  if(G_NAMESPACE)
    list(APPEND extra -DNAMESPACE=${G_NAMESPACE})
  endif()
  if(G_FUNCTION)
    list(APPEND extra -DFUNCTION=${G_FUNCTION})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${G_CONFIG} -DICON=${G_ICON} -DOUTPUT=${output} ${extra}
            -P ${DRAVNEL_CMAKE_DIR}/generate_app_config.cmake
    DEPENDS ${G_CONFIG} ${G_ICON} ${DRAVNEL_CMAKE_DIR}/generate_app_config.cmake
    COMMENT "Generating the built-in configuration from ${G_CONFIG}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

# dravnel_pack_assets(<out-var> INPUT_DIR <dir> NAME <base> [NAMESPACE <ns>] [FUNCTION <name>]
#                     [DEPENDS <files or targets>...])
# Adds a build step that packs every file under INPUT_DIR with tools/asset-pack and puts the
# generated sources (<base>.cpp and <base>.S) in <out-var>.
function(dravnel_pack_assets out_var)
  cmake_parse_arguments(P "" "INPUT_DIR;NAME;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME})
  set(extra "")
  if(P_NAMESPACE)
    list(APPEND extra --namespace ${P_NAMESPACE})
  endif()
  if(P_FUNCTION)
    list(APPEND extra --function ${P_FUNCTION})
  endif()
  add_custom_command(
    OUTPUT ${base}.cpp ${base}.S ${base}.blob
    COMMAND $<TARGET_FILE:dravnel_asset_pack> --input ${P_INPUT_DIR}
            --output-dir ${CMAKE_CURRENT_BINARY_DIR} --name ${P_NAME} ${extra}
    DEPENDS dravnel_asset_pack ${P_DEPENDS}
    COMMENT "Packing ${P_INPUT_DIR} into ${P_NAME}"
    VERBATIM)
  # The object embeds the blob by .incbin: it must follow the blob, not only the .S text.
  set_source_files_properties(${base}.S PROPERTIES OBJECT_DEPENDS ${base}.blob)
  set(${out_var} ${base}.cpp ${base}.S PARENT_SCOPE)
endfunction()
