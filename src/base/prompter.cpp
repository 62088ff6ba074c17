/*
 * Fallbacks for a prompter that implements only the required calls: a question comes down to Yes
 * or No, and a request for text gets none.
 */
#include "base/prompter.h"

namespace tessaloom {

Prompter* g_prompter = nullptr;

QuestionAnswer Prompter::Ask(const Question& question) {
    QuestionAnswer answer;
    answer.accepted = AskYesNo(question.text);
    answer.choice =
        answer.accepted ? QuestionAnswer::Choice::Accept : QuestionAnswer::Choice::Reject;
    // Each box comes back as it was given, one per box, so the answer still lines up with the
    // question.
    for (const CheckBoxChoice& box : question.checkBoxes)
        answer.checked.push_back(box.checked);
    return answer;
}

std::optional<std::string> Prompter::AskText(const std::string&, const std::string&) {
    return std::nullopt;
}

} // namespace tessaloom
