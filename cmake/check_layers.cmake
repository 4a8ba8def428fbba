# Fails when a source of app/ includes a header of a higher layer, or when a source below ui/
# includes a widget header. Layers, lowest first:
#   platform < core < capture < service < migration < ui < controller < main.cpp
# capture needs only core; migration drives the service (bootstrap, sync) and the service never
# reaches back into the migration.
# Usage: cmake -DAPP_DIR=<app folder> -DSTAMP=<file written on success>
#              [-DWIDGETS_INCLUDE_DIR=<Qt's QtWidgets header folder>] -P check_layers.cmake
file(GLOB_RECURSE _files RELATIVE ${APP_DIR} ${APP_DIR}/*.cpp ${APP_DIR}/*.h)

set(_ui_rank 5)
function(layer_rank path out)
  if(path MATCHES "^platform/")
    set(rank 0)
  elseif(path MATCHES "^core/")
    set(rank 1)
  elseif(path MATCHES "^capture/")
    set(rank 2)
  elseif(path MATCHES "^service/")
    set(rank 3)
  elseif(path MATCHES "^migration/")
    set(rank 4)
  elseif(path MATCHES "^ui/")
    set(rank ${_ui_rank})
  elseif(path MATCHES "^controller/")
    set(rank 6)
  else()
    set(rank 7)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Widget headers: the QtWidgets module by name, its usual classes, and every header of Qt's
# QtWidgets folder when the build names it.
set(_widget_regex "^(QtWidgets(/.*)?|QWidget|QLabel|QPushButton|QApplication|QDialog|QMainWindow|QMessageBox|QSystemTrayIcon|QMenu|Q[VHG]?[A-Za-z]*Layout|QLineEdit|QTextEdit|QPlainTextEdit|QCheckBox|QComboBox|QScrollArea|QFrame|QStyle|QToolButton|QAbstractButton)$")
function(is_widget_header header out)
  set(found FALSE)
  if(header MATCHES "${_widget_regex}")
    set(found TRUE)
  elseif(WIDGETS_INCLUDE_DIR AND header MATCHES "^Q[A-Za-z]+$"
         AND EXISTS "${WIDGETS_INCLUDE_DIR}/${header}")
    set(found TRUE)
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(_errors "")
foreach(f IN LISTS _files)
  layer_rank("${f}" _own)
  file(STRINGS ${APP_DIR}/${f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+[\"<]")
  foreach(line IN LISTS _includes)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]+<([^>]+)>")
      if(_own LESS _ui_rank)
        is_widget_header("${CMAKE_MATCH_1}" _widget)
        if(_widget)
          string(APPEND _errors "  app/${f} includes <${CMAKE_MATCH_1}> (widgets live in ui/)\n")
        endif()
      endif()
      continue()
    endif()
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" _inc "${line}")
    if(NOT EXISTS ${APP_DIR}/${_inc})
      continue()  # a header of another tree (generated, system)
    endif()
    layer_rank("${_inc}" _other)
    if(_other GREATER _own)
      string(APPEND _errors "  app/${f} includes \"${_inc}\" (a higher layer)\n")
    endif()
  endforeach()
endforeach()

if(_errors)
  message(FATAL_ERROR "layer check: a lower layer includes a higher one\n${_errors}")
endif()
file(TOUCH ${STAMP})
