#pragma once
// Data files travel beside the program; every lookup resolves into that one folder.
#include <QString>

class QWidget;

// Resource directory joined with `relative_path` (the file need not exist).
QString resource_path(const QString& relative_path);
QString app_icon_path();
// Puts "vlr2.ico" on a top-level window, now and again 60/120/140/180 ms later, and makes it
// the default of later windows. The file is decoded once. GUI thread only; never fails.
void apply_window_icon(QWidget* window);
// Calls apply_window_icon after each delay, while the window lives.
void apply_window_icon_later(QWidget* window, std::initializer_list<int> delays_ms);
// Tests point the resource directory elsewhere; an empty text restores the executable's folder.
void set_resource_dir_for_tests(const QString& dir);
