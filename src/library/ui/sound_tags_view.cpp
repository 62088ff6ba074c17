/*
 * Formats what is kept about a sound for the lists and reads it from the tag database in the
 * program directory. The two text functions only arrange a SoundTags into words; ReadSoundTags
 * opens the store for reading and, on any failure to open or read, returns one default SoundTags
 * per body.
 */
#include "library/ui/sound_tags_view.h"

#include "base/program_paths.h"

#include <QStringList>

#include <filesystem>
#include <system_error>

namespace tessaloom::library {

QString SoundTagsText(const SoundTags& tags) {
    QStringList words;
    if (tags.favourite)
        words.push_back(QString::fromLatin1(kFavouriteWord));
    for (const std::string& tag : tags.tags)
        words.push_back(QString::fromStdString(tag));
    return words.join(QStringLiteral(", "));
}

QString SoundTagsToolTip(const SoundTags& tags) {
    QStringList lines;
    if (tags.favourite)
        lines.push_back(QStringLiteral("Favourite"));
    if (!tags.tags.empty()) {
        QStringList words;
        for (const std::string& tag : tags.tags)
            words.push_back(QString::fromStdString(tag));
        lines.push_back(QStringLiteral("Tags: ") + words.join(QStringLiteral(", ")));
    }
    if (!tags.note.empty())
        lines.push_back(QStringLiteral("Note: ") + QString::fromStdString(tags.note));
    return lines.join(QLatin1Char('\n'));
}

bool SoundTagsKept() {
    // The error_code form of exists returns false instead of throwing when the path cannot be
    // examined, so an unreadable directory counts as no database.
    std::error_code ec;
    return std::filesystem::exists(ProgramFilePath(kTagStoreFileName), ec);
}

std::vector<SoundTags> ReadSoundTags(std::span<const protocol::PatchBody> bodies,
                                     std::string& error) {
    std::vector<SoundTags> tags;
    const std::optional<TagStore> store =
        TagStore::Open(ProgramFilePath(kTagStoreFileName), TagStore::Access::Read, error);
    // Either way the result has one entry per body, in the bodies' order, so callers can index it
    // alongside them.
    if (!store || !store->Read(bodies, tags, error))
        return std::vector<SoundTags>(bodies.size());
    return tags;
}

} // namespace tessaloom::library
