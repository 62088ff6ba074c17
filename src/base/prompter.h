#pragma once

// Everything the program asks of the user or tells the user goes through a Prompter: message
// boxes, questions and the file and folder dialogs. The window uses QtPrompter; tests answer with
// a scripted one. Any thread may call it: an implementation that shows widgets carries the call
// over to the main window's thread and waits for the answer there.

#include <optional>
#include <string>
#include <vector>

namespace tessaloom {

struct FileDialogOptions {
    std::string initialDir;
    std::string defaultName;      // pre-filled file name, e.g. "dump.syx"
    std::string defaultExtension; // without the dot, e.g. "syx"
    std::string filter;           // Qt filter text, e.g. "Sysex file (*.syx);;All files (*)"
    bool confirmOverwrite = true;
};

// A check box under a question; `checked` is how it is shown.
struct CheckBoxChoice {
    std::string text;
    bool checked = false;
};

// A question with a button that goes ahead, one that does not, and check boxes whose states come
// back with the answer (a choice to remember, an option of what is asked for). A third button
// goes ahead another way ("Discard" beside "Save" and "Cancel"); it is shown only when it has a
// text.
struct Question {
    std::string text;
    std::string acceptText; // "Send"
    std::string rejectText = "Cancel";
    std::string alternateText;
    std::vector<CheckBoxChoice> checkBoxes;
};

struct QuestionAnswer {
    enum class Choice { Accept, Alternate, Reject };
    Choice choice = Choice::Reject;
    // Whether the accepting button was chosen (choice == Accept).
    bool accepted = false;
    // The check boxes as the user left them, in the question's order.
    std::vector<bool> checked;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // A failure: OK button, exclamation icon, captioned with the program's title.
    virtual void ShowWarning(const std::string& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The question with its own buttons and check boxes. A prompter that shows no check boxes
    // asks Yes or No and leaves them as given; it never answers with the third button, so a
    // question must let Yes and No stand on their own.
    virtual QuestionAnswer Ask(const Question& question);
    // The chosen path, or none when cancelled.
    virtual std::optional<std::string> OpenFile(const FileDialogOptions& options) = 0;
    virtual std::optional<std::string> SaveFile(const FileDialogOptions& options) = 0;
    virtual std::optional<std::string> ChooseDirectory(const std::string& startDir) = 0;
    // A line of text the user types (a new name), shown first as `initial`; none when cancelled.
    // A prompter that cannot ask for text answers none, so nothing is done.
    virtual std::optional<std::string> AskText(const std::string& label,
                                               const std::string& initial);
};

// The prompter of the running program; set once by the application object (or by a test).
extern Prompter* g_prompter;

} // namespace tessaloom
