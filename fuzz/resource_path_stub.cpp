// The animation target reads its document from the fuzzer's bytes, never from the resource
// folder; this stands in for the lookup that lives with the windows.
#include <QString>

QString resource_path(const QString& relative_path) {
    return relative_path;
}
