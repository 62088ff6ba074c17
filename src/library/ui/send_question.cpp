/*
 * Asks the musician, through the global prompter, whether to send a file to the JD-990, and keeps
 * the question's check boxes in the settings. A stored 1 under kDoNotAskAgain's key answers yes
 * without asking; with no prompter the answer is no.
 */
#include "library/ui/send_question.h"

#include "base/prompter.h"

namespace tessaloom::library {

std::string SendQuestionText(const std::filesystem::path& file) {
    return "Send " + file.filename().string() +
           " to the JD-990? Its 64 internal patches will be replaced.";
}

bool ConfirmSend(const std::filesystem::path& file) {
    if (settings::ReadClamped(kDoNotAskAgain.key) == 1)
        return true;
    if (!g_prompter)
        return false;
    Question question;
    question.text = SendQuestionText(file);
    question.acceptText = "Send";
    question.rejectText = "Cancel";
    // Each box starts as it was last stored, checked when its setting reads 1.
    for (const RememberedCheckBox& box : kSendQuestionBoxes)
        question.checkBoxes.push_back({box.text, settings::ReadClamped(box.key) == 1});
    const QuestionAnswer answer = g_prompter->Ask(question);
    if (!answer.accepted)
        return false;
    // A Cancel changes nothing: "Do not ask again" means "send without asking", never "never send".
    for (std::size_t i = 0; i < kSendQuestionBoxes.size() && i < answer.checked.size(); ++i)
        settings::Write(kSendQuestionBoxes[i].key, answer.checked[i] ? 1 : 0);
    return true;
}

} // namespace tessaloom::library
