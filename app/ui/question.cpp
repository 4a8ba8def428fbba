/*
 * Asks yes/no questions in a modal box, unless a script set beforehand answers them. ask_yes_no
 * first goes through scripted_answer, which records the question and runs the script; the box
 * opens only when that gives nullopt. The script and the record share one mutex.
 */
#include "ui/question.h"

#include <QMessageBox>
#include <QPushButton>

#include <mutex>

namespace {

std::mutex g_mutex;
Question::Script g_script;
std::vector<Question::Asked> g_asked;

}  // namespace

bool Question::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    if (const std::optional<bool> answer = scripted_answer(title, text)) return *answer;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // The program speaks French; the toolkit's standard buttons would read "Yes" / "No".
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Oui"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Non"));
    box.setDefaultButton(QMessageBox::No);
    // Escape gives No as well, as it is the one button with a refusing role.
    return box.exec() == QMessageBox::Yes;
}

std::optional<bool> Question::scripted_answer(const QString& title, const QString& text) {
    Script script;
    {
        std::lock_guard lock(g_mutex);
        // Without a script nothing is recorded either.
        if (!g_script) return std::nullopt;
        // The copy keeps the function alive if another script is set while it runs.
        script = g_script;
        g_asked.push_back({title, text});
    }
    // Outside the lock: a script may look at what was asked.
    return script(Asked{title, text});
}

void Question::set_script_for_tests(Script script) {
    std::lock_guard lock(g_mutex);
    g_script = std::move(script);
    g_asked.clear();
}

std::vector<Question::Asked> Question::asked_for_tests() {
    std::lock_guard lock(g_mutex);
    return g_asked;
}
