/*
 * Builds and asks the question shown before a send from the window. ReadSendQuestion reads and
 * plans the whole file without touching settings or the window, and SendQuestionText turns the
 * plan into the message. AskSendQuestion then shows that text with the remembered check boxes and
 * stores their states only when the answer is Send.
 */
#include "transfer/ui/send_question.h"

#include "base/prompter.h"
#include "transfer/dump_verifier.h"

namespace tessaloom::transfer {

std::string SendQuestionText(const std::filesystem::path& file, const SendPlan& plan) {
    const std::string name = file.filename().string();
    std::string text = "Send " + name + " to the JD-990? " + ReplacedText(plan);
    // Damaged patches and damaged blocks share one sentence, and their combined count picks
    // singular or plural. For example, one damaged patch and no blocks ends with "that patch will
    // not be as the file has it."
    if (!plan.damaged.empty() || !plan.damagedBlocks.empty()) {
        std::string damaged = DamagedText(plan.damaged, plan.damagedBlocks);
        // DamagedText's result opens a new sentence here, so its first character is replaced by a
        // capital 'T'; this needs DamagedText to return a non-empty string.
        damaged[0] = 'T';
        const std::size_t count = plan.damaged.size() + plan.damagedBlocks.size();
        if (plan.damagedBlocks.empty())
            text += "\n\n" + damaged + ": " +
                    (count == 1 ? "that patch will not be as the file has it."
                                : "those patches will not be as the file has them.");
        else
            text += "\n\n" + damaged + ": " +
                    (count == 1 ? "it will not be as the file has it."
                                : "they will not be as the file has them.");
    }
    if (const std::string leftOut = LeftOutText(name, plan); !leftOut.empty())
        text += "\n\n" + leftOut;
    return text;
}

// Any stored value other than 1, including one never written, means the question is asked.
bool SendAsksFirst() {
    return settings::ReadClamped(kDoNotAskAgain.key) != 1;
}

std::optional<std::string> ReadSendQuestion(const std::filesystem::path& file) {
    const protocol::SysexMessages messages = protocol::ReadSysexMessages(file);
    if (!messages.opened)
        return std::nullopt;
    const SendPlan plan = PlanSend(messages);
    // A file with no patch message whose plan writes no memory gets no question, and the send that
    // follows refuses it.
    if (!messages.holdsPatch && !plan.WritesMemory())
        return std::nullopt;
    return SendQuestionText(file, plan);
}

bool AskSendQuestion(const std::string& text) {
    // Without a prompter the answer counts as Cancel, so nothing is sent.
    if (!g_prompter)
        return false;
    Question question;
    question.text = text;
    question.acceptText = "Send";
    question.rejectText = "Cancel";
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

} // namespace tessaloom::transfer
