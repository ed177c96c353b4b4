/*
 * Packs the window geometry and the dock state into one buffer behind a magic and a geometry
 * length, and unpacks it with bounds checks. The file itself is read and written through the
 * platform state-file helpers, with reads capped in size.
 */
#include "window/layout_file.h"

#include "model/paths.h"

#include "platform/state_files.h"

#include <QtEndian>

namespace vesk::editor {

namespace {

// Passed to read_state_file as the most it will read.
constexpr qint64 max_layout_bytes = 16 * 1024 * 1024;

void append_le32(QByteArray& out, qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray encode_layout(const QByteArray& geometry, const QByteArray& state)
{
    QByteArray out;
    out.reserve(8 + geometry.size() + state.size());
    append_le32(out, layout_magic);
    append_le32(out, static_cast<qint32>(geometry.size()));
    out += geometry;
    out += state;
    return out;
}

std::optional<LayoutBlocks> decode_layout(const QByteArray& bytes)
{
    // The 8-byte header must be present; an 8-byte file with a length of 0 decodes to two empty
    // blocks.
    if (bytes.size() <= 7)
        return std::nullopt;
    if (qFromLittleEndian<qint32>(bytes.constData()) != layout_magic)
        return std::nullopt;
    const qint32 n = qFromLittleEndian<qint32>(bytes.constData() + 4);
    // A length that does not fit names no geometry we wrote: restore nothing rather than
    // a cut geometry and a state taken from its middle.
    if (n < 0 || n > bytes.size() - 8)
        return std::nullopt;
    LayoutBlocks blocks;
    blocks.geometry = bytes.mid(8, n);
    blocks.state = bytes.mid(8 + n);
    return blocks;
}

std::filesystem::path layout_file_path()
{
    return app_data_dir() / "editor_layout.bin";
}

bool write_layout_file(const std::filesystem::path& file, const QByteArray& bytes)
{
    return platform::replace_state_file(file, bytes);
}

QByteArray read_layout_file(const std::filesystem::path& file)
{
    const platform::StateFileBytes read = platform::read_state_file(file, max_layout_bytes);
    // Any status other than Ok gives an empty array, which decode_layout then rejects.
    return read.status == platform::StateRead::Ok ? read.bytes : QByteArray();
}

} // namespace vesk::editor
