# Runs cmake/check_layers.cmake on small trees: a clean one passes, each planted fault fails with
# its line. Usage: cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder>
#                        [-DWIDGETS_INCLUDE_DIR=<folder>] -P layer_check_test.cmake
function(write_tree dir)
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/platform/paths.h "#pragma once\n")
  file(WRITE ${dir}/core/log.h "#pragma once\n#include \"platform/paths.h\"\n#include <QString>\n")
  file(WRITE ${dir}/capture/grab.h "#pragma once\n#include \"core/log.h\"\n#include <QImage>\n")
  file(WRITE ${dir}/service/api.h "#pragma once\n#include \"capture/grab.h\"\n")
  file(WRITE ${dir}/migration/flows.cpp "#include \"service/api.h\"\n")
  file(WRITE ${dir}/ui/window.cpp
    "#include \"migration/flows.h\"\n#include <QLabel>\n#include <QtWidgets/QWidget>\n")
  file(WRITE ${dir}/migration/flows.h "#pragma once\n")
  file(WRITE ${dir}/controller/app.cpp "#include \"ui/window.h\"\n#include <QApplication>\n")
  file(WRITE ${dir}/ui/window.h "#pragma once\n")
endfunction()

# run_check(<name> <file> <content> <expected output or "">)
function(run_check name file content expected)
  set(dir ${WORK}/${name})
  write_tree(${dir})
  if(file)
    file(WRITE ${dir}/${file} "${content}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${dir} -DSTAMP=${dir}/stamp
                          -DWIDGETS_INCLUDE_DIR=${WIDGETS_INCLUDE_DIR} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${name}: the clean tree was refused:\n${out}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "${name}: the planted fault passed the check")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the check failed without naming \"${expected}\":\n${out}")
    endif()
  endif()
  message(STATUS "${name}: ok")
endfunction()

run_check(clean "" "" "")
run_check(service_includes_migration service/sync.cpp "#include \"migration/flows.h\"\n"
  "app/service/sync.cpp includes \"migration/flows.h\" (a higher layer)")
run_check(capture_includes_service capture/encode.cpp "#include \"service/api.h\"\n"
  "app/capture/encode.cpp includes \"service/api.h\" (a higher layer)")
run_check(core_includes_capture core/config.h "#pragma once\n#include \"capture/grab.h\"\n"
  "app/core/config.h includes \"capture/grab.h\" (a higher layer)")
run_check(migration_includes_ui migration/window.cpp "#include \"ui/window.h\"\n"
  "app/migration/window.cpp includes \"ui/window.h\" (a higher layer)")
run_check(core_includes_qlabel core/label.h "#pragma once\n#include <QLabel>\n"
  "app/core/label.h includes <QLabel> (widgets live in ui/)")
run_check(service_includes_qtwidgets service/tray.cpp "#include <QtWidgets>\n"
  "app/service/tray.cpp includes <QtWidgets> (widgets live in ui/)")
run_check(capture_includes_widget_module capture/view.cpp "  #  include <QtWidgets/QScrollBar>\n"
  "app/capture/view.cpp includes <QtWidgets/QScrollBar> (widgets live in ui/)")
if(WIDGETS_INCLUDE_DIR)
  # Any header of Qt's widget folder, not only the usual ones.
  run_check(migration_includes_qcalendarwidget migration/date.cpp "#include <QCalendarWidget>\n"
    "app/migration/date.cpp includes <QCalendarWidget> (widgets live in ui/)")
endif()
