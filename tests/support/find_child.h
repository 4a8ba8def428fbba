#pragma once
// Widgets reached the way a user tells them apart, by what they are and their object name.
#include <QList>
#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace test {

// The descendant of `parent` of type T named `name`, or null.
template <typename T>
T* find_child(const QObject* parent, const char* name) {
    return parent ? parent->findChild<T*>(QLatin1String(name)) : nullptr;
}

// The same, for a widget that must be there: its absence fails the test (an exception that the
// test runner reports) instead of crashing the whole run on a null pointer.
template <typename T>
T* child(const QObject* parent, const char* name) {
    if (T* found = find_child<T>(parent, name)) return found;
    throw std::runtime_error(std::string("no widget named \"") + name + "\" of that type");
}

// Every descendant of type T named `name`, in the order they were made.
template <typename T>
QList<T*> children(const QObject* parent, const char* name) {
    return parent->findChildren<T*>(QLatin1String(name));
}

}  // namespace test
