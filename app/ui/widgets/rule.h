#pragma once
// A horizontal rule: a 1 px high line in one of the theme's colours.
class QFrame;
class QWidget;

QFrame* make_rule(const char* colour, QWidget* parent = nullptr);
