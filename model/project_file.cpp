// Project::save and Project::load, and the same for a project's content on its own: the
// project file on disk. The JSON form itself is in project_json.cpp.

#include "model/project.h"

#include "model/paths.h"
#include "model/project_json.h"
#include "model/state_file.h"

#include <utility>

namespace vesk::editor {

namespace {

// Real projects are well below a megabyte; even a thousand clips with hundreds of
// keyframes each stay far below this. Anything larger is not one of our files.
constexpr qint64 kMaxProjectFileBytes = qint64(64) * 1024 * 1024;

} // namespace

bool Project::save(const std::filesystem::path& file, QString* error) const
{
    // A project is a document the user named: a link to it stands for its target.
    return write_json_file(file, project_to_json(*this), QJsonDocument::Indented, error,
                           FileAccess::Default, platform::LinkAtPath::Follow);
}

bool write_project_file(const std::filesystem::path& file, const ProjectContent& content,
                        QString* error)
{
    return write_json_file(file, project_to_json(content), QJsonDocument::Indented, error,
                           FileAccess::Default, platform::LinkAtPath::Follow);
}

bool read_project_file(const std::filesystem::path& file, ProjectContent& content, QString* error)
{
    JsonFileRead read =
        read_json_object_file(file, kMaxProjectFileBytes, platform::LinkAtPath::Follow);
    if (read.status != JsonReadStatus::Ok) {
        if (error)
            *error = read.error;
        return false;
    }
    if (const QString problem = project_json_problem(read.object); !problem.isEmpty()) {
        if (error)
            *error = QStringLiteral("Cannot load %1: %2").arg(to_qstring(file), problem);
        return false;
    }
    content = project_content_from_json(read.object);
    if (const QString problem = project_content_problem(content); !problem.isEmpty()) {
        if (error)
            *error = QStringLiteral("Cannot load %1: %2").arg(to_qstring(file), problem);
        return false;
    }
    return true;
}

bool Project::load(const std::filesystem::path& file, QString* error)
{
    // Everything is read and checked before the project is touched: a failed load
    // leaves clips, tracks, canvas and undo history as they were.
    ProjectContent content;
    if (!read_project_file(file, content, error))
        return false;
    replace_content(std::move(content));
    return true;
}

ProjectContent Project::content() const
{
    ProjectContent c;
    c.canvas_w = canvas_w;
    c.canvas_h = canvas_h;
    c.canvas_fps = canvas_fps;
    c.canvas_color = canvas_color;
    c.tracks = tracks;
    c.clips = clips;
    // Facts about the sources, read again from them and never saved.
    for (ProjectClip& clip : c.clips) {
        clip.waveform_peaks = {};
        clip.keyframe_times = {};
    }
    c.last_link_group = last_link_group;
    return c;
}

void Project::replace_content(ProjectContent content)
{
    canvas_w = content.canvas_w;
    canvas_h = content.canvas_h;
    canvas_fps = content.canvas_fps;
    canvas_color = std::move(content.canvas_color);
    tracks = std::move(content.tracks);
    clips = std::move(content.clips);
    last_link_group = content.last_link_group;
    undo_stack.clear(); // emits `changed` through the index change when it held steps
    Q_EMIT changed();
}

} // namespace vesk::editor
