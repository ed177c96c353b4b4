#pragma once
// Appending one clip to the text of a queue file without building a JSON document of
// it: the text is checked in one pass (strict JSON, a top-level object whose "clips"
// is an array of objects), each stored "path" is compared with the clip, and the new
// item is put after the last one, in the indented form Qt writes. A queue of 50,000
// clips is then appended to in about the time it takes to write it.

#include <QByteArray>
#include <QJsonObject>

#include <filesystem>

namespace vesk::queue {

struct QueueAppend
{
    enum Outcome {
        Appended,      // the file is the text with `insert` put in at byte `at`
        AlreadyQueued, // an item with an equal path is stored; nothing to write
        NotPlain,      // not a text this knows how to append to: parse it as a document
    };
    Outcome outcome = NotPlain;
    qsizetype at = 0;
    QByteArray insert;
};

// Where and what to put into the queue text `text` to append `item` to its "clips",
// unless an item's "path" names the same clip as `clip` (as same_clip_path compares).
// The text itself is not copied. NotPlain for anything
// but plain queue text (not JSON, another shape, repeated "clips" or "path" keys,
// escapes in keys, numbers out of the ordinary, deep nesting): the caller then works on
// the parsed document, which decides what such text holds.
QueueAppend append_to_queue_text(const QByteArray& text, const std::filesystem::path& clip,
                                 const QJsonObject& item);

} // namespace vesk::queue
