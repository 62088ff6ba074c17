#pragma once

// The question asked before a send from the window: a send replaces patches, performances or
// settings of the instrument, which nothing else keeps. It names what the file replaces, what of it
// is not sent (a file cut short) and the patches whose messages the instrument will ignore. Its
// check boxes are remembered in the settings; the command-line tool never asks.

#include "base/settings_keys.h"
#include "transfer/dump_sender.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaloom::transfer {

// A check box of the question whose state lives in the settings: shown checked while the key
// holds 1, stored when the user answers Send.
struct RememberedCheckBox {
    const char* text;
    settings::IntKey key;
};

inline constexpr RememberedCheckBox kDoNotAskAgain{"Do not ask again",
                                                   settings::kDontAskBeforeSend};

inline constexpr RememberedCheckBox kVerifyAfterSending{"Verify after sending",
                                                        settings::kVerifyAfterSend};

// The question's check boxes, in the order they are shown. "Do not ask again" is the first: once
// it is stored, the question is skipped and every other box keeps its stored state.
inline constexpr std::array kSendQuestionBoxes = {kDoNotAskAgain, kVerifyAfterSending};

// "Send FILE to the JD-990? Its 64 internal patches will be replaced.", "... Internal patches
// 11-56 will be replaced.", and what the plan leaves out or the instrument will ignore.
std::string SendQuestionText(const std::filesystem::path& file, const SendPlan& plan);

// Whether a send from the window asks first: not once "Do not ask again" is stored, nor without
// a prompter to ask with (then nothing is sent).
bool SendAsksFirst();
// The question's text for `file`, read whole: on any thread, it touches neither a setting nor the
// window. None when the file cannot be read or holds nothing for the instrument's memory: the send
// itself refuses it, with why.
std::optional<std::string> ReadSendQuestion(const std::filesystem::path& file);
// Asks `text` with the remembered check boxes, which an answer of Send stores. True to send.
bool AskSendQuestion(const std::string& text);

} // namespace tessaloom::transfer
