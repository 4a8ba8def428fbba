// A planted naming fault: the clang-tidy test expects scripts/check-tidy.sh to refuse this file.
#include <string>

class window_title {  // a type in snake_case
  public:
    std::string Text() const { return text_; }  // a method in CamelCase

  private:
    std::string text_;
};

int use_title() {
    return static_cast<int>(window_title{}.Text().size());
}
