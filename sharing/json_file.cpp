/*
 * Binds the model layer's state-file reader and writer to this layer's size cap and indented form,
 * turning each failure into a null document or false.
 */
#include "sharing/json_file.h"

#include "model/state_file.h"

namespace vesk::queue {

QJsonDocument read_json_file(const std::filesystem::path& file)
{
    const editor::JsonFileRead read = editor::read_json_document_file(file, kMaxJsonFileBytes);
    // Every status but Ok yields the same null document, so callers cannot tell the causes apart.
    return read.status == editor::JsonReadStatus::Ok ? read.document : QJsonDocument();
}

bool write_json_atomic(const std::filesystem::path& file, const QJsonDocument& document)
{
    try {
        return editor::write_json_file(file, document, QJsonDocument::Indented);
    } catch (...) {
        return false; // out of memory while serialising a huge document
    }
}

} // namespace vesk::queue
