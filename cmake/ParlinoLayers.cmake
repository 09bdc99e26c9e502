# The layers of src/, one static library per folder, linked as each layer may
# use the ones below it (the table is in src/CMakeLists.txt).
#
# parlino_layer(<name> [UI] [PUBLIC <layers...>] [PRIVATE <layers...>])
#   parlino_<name>          the folder's code outside widgets/; no Qt Widgets
#                           unless UI (the windows and the application object)
#   parlino_<name>_widgets  the folder's widgets/, when it has one: the core
#                           library, the shared widgets and the widgets of the
#                           layers it uses
# A layer is PUBLIC where its headers include that layer's, PRIVATE where only
# its sources do; a layer not named is not linked, so its headers are not found.
#
# Every library publishes exactly its own headers (the .h files among its
# sources) in an include folder of its own, build/include/<target>/, as links
# spelled from src/ ("chat/ChatSocket.h"). A file therefore finds the headers
# of the libraries it links and no others, whatever spelling it uses;
# scripts/check-layering covers what the compiler finds without an include
# folder: a header named relative to the including file.

set(PARLINO_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
set_property(GLOBAL PROPERTY PARLINO_PUBLISHED_TARGETS "")

# Gives target its include folder; the links are made once every folder has
# added its sources (parlino_publish_all_headers).
function(parlino_publish_headers target)
  if(NOT DEFINED PARLINO_PUBLISHED_${target})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE ${PARLINO_INCLUDE_ROOT}/${target})
    else()
      target_include_directories(${target} PUBLIC ${PARLINO_INCLUDE_ROOT}/${target})
    endif()
    set_property(GLOBAL APPEND PROPERTY PARLINO_PUBLISHED_TARGETS ${target})
  endif()
endfunction()

function(parlino_publish_all_headers)
  get_property(targets GLOBAL PROPERTY PARLINO_PUBLISHED_TARGETS)
  set(src ${PROJECT_SOURCE_DIR}/src)
  foreach(target IN LISTS targets)
    set(root ${PARLINO_INCLUDE_ROOT}/${target})
    # Made anew at every configure: a header moved or removed leaves no link behind.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.h$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE header)
      cmake_path(IS_PREFIX src ${header} NORMALIZE inside)
      if(NOT inside)
        message(FATAL_ERROR "${target}: ${header} lies outside src/")
      endif()
      cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${src} OUTPUT_VARIABLE spelled)
      cmake_path(GET spelled PARENT_PATH folder)
      file(MAKE_DIRECTORY ${root}/${folder})
      file(CREATE_LINK ${header} ${root}/${spelled} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

function(parlino_layer name)
  cmake_parse_arguments(L "UI" "" "PUBLIC;PRIVATE" ${ARGN})
  set(core parlino_${name})
  add_library(${core} STATIC)
  parlino_publish_headers(${core})
  target_link_libraries(${core} PUBLIC parlino_options)
  foreach(used IN LISTS L_PUBLIC)
    target_link_libraries(${core} PUBLIC parlino_${used})
  endforeach()
  foreach(used IN LISTS L_PRIVATE)
    target_link_libraries(${core} PRIVATE parlino_${used})
  endforeach()
  if(L_UI)
    target_link_libraries(${core} PUBLIC parlino_base_widgets Qt6::Widgets)
  endif()
  set_property(GLOBAL PROPERTY PARLINO_LAYER_USES_${name} ${L_PUBLIC} ${L_PRIVATE})

  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/widgets AND NOT L_UI)
    set(widgets parlino_${name}_widgets)
    add_library(${widgets} STATIC)
    parlino_publish_headers(${widgets})
    target_link_libraries(${widgets} PUBLIC ${core} parlino_base_widgets Qt6::Widgets)
    foreach(used IN LISTS L_PUBLIC L_PRIVATE)
      if(TARGET parlino_${used}_widgets)
        target_link_libraries(${widgets} PUBLIC parlino_${used}_widgets)
      elseif(NOT used STREQUAL "base")
        target_link_libraries(${widgets} PRIVATE parlino_${used})
      endif()
    endforeach()
  endif()
endfunction()
