#pragma once
// Answers the program's questions (ui/question.h) for as long as it lives, and tells what was
// asked. The user answers again once it is gone.
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/question.h"

namespace test {

class ScriptedAnswers {
  public:
    // Each question gets what `script` says (nullopt: left to the test, which clicks).
    explicit ScriptedAnswers(Question::Script script) {
        Question::set_script_for_tests(std::move(script));
    }
    // One answer per question, in order; questions past the end are left to the test.
    ScriptedAnswers(std::initializer_list<bool> in_order)
        : ScriptedAnswers(
              Question::Script([answers = std::make_shared<Queue>(in_order)](
                                   const Question::Asked&) { return answers->next(); })) {}
    ~ScriptedAnswers() { Question::set_script_for_tests({}); }
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

    std::vector<Question::Asked> asked() const { return Question::asked_for_tests(); }
    // Titles of the questions asked, in order.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const Question::Asked& q : asked()) out.push_back(q.title.toStdString());
        return out;
    }

  private:
    class Queue {
      public:
        explicit Queue(std::initializer_list<bool> answers) : answers_(answers) {}
        std::optional<bool> next() {
            std::lock_guard lock(mutex_);
            if (answers_.empty()) return std::nullopt;
            const bool answer = answers_.front();
            answers_.pop_front();
            return answer;
        }

      private:
        std::mutex mutex_;
        std::deque<bool> answers_;
    };
};

}  // namespace test
