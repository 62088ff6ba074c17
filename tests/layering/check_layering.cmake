# Fails when a source file includes a header of a higher layer, or when a file without widgets
# (the engines and everything below them) includes a Qt header: the engines use the standard
# library only, so that tessaloom-cli links no Qt.
#   cmake -DSOURCE_DIR=<repo>/src -P check_layering.cmake
#
# Layers, lowest first. A ui/ folder holds a subsystem's widgets: the ui/ folders sit above every
# engine and below the application, ranked among themselves as their engines are (base/ui, the
# dialog builder that every window uses, lowest; bank/ui, which shows the library's lists, highest),
# but for transfer/ui: its buttons send the file the library's list shows, so it sits above
# library/ui.
set(kLayers base protocol midi instrument transfer library audition bank
    base/ui library/ui transfer/ui audition/ui bank/ui app)

function(folder_layer folder out_layer out_widgets)
    string(REGEX MATCH "^([a-z_]+)(/ui)?" _ "${folder}")
    set(top "${CMAKE_MATCH_1}")
    set(ui "${CMAKE_MATCH_2}")
    list(FIND kLayers "${top}${ui}" index)
    set(${out_layer} ${index} PARENT_SCOPE)
    if(ui OR top STREQUAL "app")
        set(${out_widgets} TRUE PARENT_SCOPE)
    else()
        set(${out_widgets} FALSE PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(violations "")
foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
    folder_layer("${folder}" layer widgets)
    if(layer EQUAL -1)
        string(APPEND violations "\n  ${source}: src/${folder} has no place in the layers")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(header "${CMAKE_MATCH_1}")
            get_filename_component(headerFolder "${header}" DIRECTORY)
            if(headerFolder STREQUAL "")
                continue()
            endif()
            folder_layer("${headerFolder}" headerLayer headerWidgets)
            if(headerLayer GREATER layer)
                string(APPEND violations "\n  ${source}: includes ${header} of a higher layer")
            elseif(headerWidgets AND NOT widgets)
                string(APPEND violations "\n  ${source}: includes the widgets header ${header}")
            endif()
        elseif(NOT widgets AND line MATCHES "#[ \t]*include[ \t]*<(Qt[A-Za-z]*/)?(Q[A-Za-z]+)>")
            string(APPEND violations
                "\n  ${source}: includes the Qt header <${CMAKE_MATCH_1}${CMAKE_MATCH_2}>")
        endif()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes that run against the layers "
        "(base <- protocol <- midi <- instrument <- transfer <- library <- audition <- bank <- "
        "base/ui <- library/ui <- transfer/ui <- audition/ui <- bank/ui <- app; "
        "only ui/ folders and app use Qt):${violations}")
endif()
list(LENGTH sources count)
message(STATUS "Layering holds in ${count} files")
