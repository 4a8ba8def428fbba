#pragma once
// The questions the program puts to the user: yes or no, or a notice that ends with "OK". Every
// window asks through here, so that a test can give the answers and see what was asked.
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

class Question {
  public:
    struct Asked {
        QString title;
        QString text;
    };
    // The answer to one question: true for yes / OK / go on, false for no / stop; nullopt leaves
    // the question to the user.
    using Script = std::function<std::optional<bool>(const Asked& asked)>;

    // Modal box with "Oui" and "Non", "Non" by default. True when the user says yes.
    static bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);
    // For a window that shows a question dialog of its own: call it once the dialog is up, and
    // apply an answer as if the user had given it.
    static std::optional<bool> scripted_answer(const QString& title, const QString& text);

    // Test seam: answers the questions asked from now on (null: the user answers again), and
    // starts a new record of the questions asked.
    static void set_script_for_tests(Script script);
    static std::vector<Asked> asked_for_tests();
};
