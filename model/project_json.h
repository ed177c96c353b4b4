#pragma once
// The JSON form of a project and of each of its records. Every writer writes every
// field; every reader starts from the record's defaults and takes only values of the
// right JSON type (see json_read.h), so malformed parts of a file never fail a load.

#include "model/project_clip.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::editor {

class Project;

// The version written by this program. Files without "version", or with a lower one,
// use the older layout: no tracks, clips laid end to end on the first track.
constexpr int kProjectFileVersion = 2;

QJsonArray keyframes_to_json(const KeyframeMap& map);
// Elements in order; a repeated time keeps the later value; a non-object element sets
// time 0 to 0.
KeyframeMap keyframes_from_json(const QJsonArray& array);

QJsonObject effects_to_json(const ClipEffects& effects);
ClipEffects effects_from_json(const QJsonObject& o);

QJsonObject transform_to_json(const ClipTransform& transform);
ClipTransform transform_from_json(const QJsonObject& o);

QJsonObject text_overlay_to_json(const ClipTextOverlay& text);
ClipTextOverlay text_overlay_from_json(const QJsonObject& o);

// "kind" is "text" or "video"; only exactly "text" reads as a text clip.
QJsonObject clip_to_json(const ProjectClip& clip);
ProjectClip clip_from_json(const QJsonObject& o);

// "kind" is "audio" or "video"; only exactly "audio" reads as an audio track.
// The reader is Track::from_json.
QJsonObject track_to_json(const Track& track);

// Everything a project file holds, read and checked before any of it replaces the
// content of a Project.
struct ProjectContent
{
    int canvas_w = 1920;
    int canvas_h = 1080;
    double canvas_fps = 30.0;
    std::string canvas_color = "black";
    std::vector<Track> tracks;
    std::vector<ProjectClip> clips;
    int last_link_group = 0;
};

// Far beyond any real project. Every clip costs about 1.5 KB in memory even when its
// element in the file is a single digit, so a file within the size limit could
// otherwise ask for tens of gigabytes.
constexpr int kMaxProjectClips = 100000;
constexpr int kMaxProjectTracks = 10000;
// Link groups above this are renumbered on loading, so that numbering new groups on
// from the largest never runs out of range.
constexpr int kMaxLoadedLinkGroup = 1 << 30;

// What a project can hold. Editing never leaves these ranges; a file beyond them is
// damaged or made to harm, and the frame, sample and pixel arithmetic of the filter
// graph and the timeline would leave the range of their integers with such values.
constexpr double kMaxProjectSeconds = 1.0e6;    // any time, in or out of a source
constexpr double kMaxProjectValue = 1.0e6;      // effect and transform values
constexpr double kMaxProjectFrameRate = 1000.0; // a source's frame rate
constexpr int kMaxProjectPictureSide = 16384;   // a source's width or height
constexpr int kMaxProjectScaleHeight = 8192;    // a clip's scaled height
constexpr int kMaxProjectTextSize = 4096;       // a text's font size or border width

QJsonObject project_to_json(const Project& project);
// The same for content taken from a project (Project::content) or read from a file.
QJsonObject project_to_json(const ProjectContent& content);
// Why the object cannot be loaded as a project (too many clips or tracks), or an
// empty text when it can.
QString project_json_problem(const QJsonObject& o);
// Why the content read from a file cannot be loaded (a number outside what a project
// can hold, naming the clip and the key), or an empty text when it can.
QString project_content_problem(const ProjectContent& content);
// Applies the canvas clamps, the older layout for versions below 2, the default tracks
// "V1" and "A1" when none are stored, puts the video tracks before the audio tracks
// (put_video_tracks_first), and sets last_link_group to the largest group.
ProjectContent project_content_from_json(const QJsonObject& o);

// Reads a project file as Project::load does, without touching any project. False, with
// the reason in *error when given, for a file Project::load refuses.
bool read_project_file(const std::filesystem::path& file, ProjectContent& content,
                       QString* error = nullptr);
// Writes the content as Project::save writes a project: a version 2 project file, whole
// and atomically. False when the file could not be written; an existing file is then left
// as it was.
bool write_project_file(const std::filesystem::path& file, const ProjectContent& content,
                        QString* error = nullptr);

} // namespace vesk::editor
