#pragma once
// Where an export or a render writes: checks made before ffmpeg starts (the folder is
// writable, the output is none of the inputs) and a temporary sibling that ffmpeg writes
// and that replaces the chosen file only after a clean finish.

#include <QString>

#include <filesystem>
#include <vector>

namespace vesk::editor {

// True when both paths name one existing file: the same directory entry reached another
// way ("./a.mp4", "x/../a.mp4"), through a symbolic link, or a hard link of it.
bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The first input that `output` would overwrite, or an empty path.
std::filesystem::path input_overwritten_by(const std::filesystem::path& output,
                                           const std::vector<std::filesystem::path>& inputs);

// Empty when a file can be created in the output's folder, else
// "Cannot write to <folder>: <reason>".
QString output_folder_problem(const std::filesystem::path& output);

// A name beside `output` for ffmpeg to write: hidden, unique in the folder, ending in
// ".mp4" so that ffmpeg picks the MP4 muxer, and carrying this process's identity. The
// file itself is not created; a record of it is kept in partial_outputs_dir() until
// commit_output or discard_output, so that a later start can remove it when this
// program was killed in between (remove_abandoned_outputs).
std::filesystem::path temporary_output_for(const std::filesystem::path& output);

// A name beside `output` for the render job's own folder: hidden, unique in the folder,
// carrying this process's identity. Nothing is created (the job makes it when it
// starts); as for a temporary output, a record of it is kept in partial_outputs_dir()
// until discard_job_folder or forget_job_folder. The job's graphs and segments go
// there, on the output's file system.
std::filesystem::path job_folder_for(const std::filesystem::path& output);

// Removes the job's folder with everything in it, if any, and its record.
void discard_job_folder(const std::filesystem::path& folder);

// Drops the record of a job folder name that was never made ours (its creation failed):
// whatever is there is left alone.
void forget_job_folder(const std::filesystem::path& folder);

// Moves the finished temporary file over `output` (replacing what is there). False with a
// reason when that failed; the temporary file is then removed.
bool commit_output(const std::filesystem::path& temporary, const std::filesystem::path& output,
                   QString* error = nullptr);

// Removes a temporary output, if any; errors are ignored.
void discard_output(const std::filesystem::path& temporary);

// "partial_outputs" in the application data folder: one record per temporary output.
std::filesystem::path partial_outputs_dir();

// Removes the temporary outputs and the render job folders whose writer no longer runs
// (an export or a render of a program that was killed), and their records. Of a job
// folder only the files a render plan names are removed, then the folder once empty; a
// link is removed itself, never followed. Returns how many files and folders were
// removed.
int remove_abandoned_outputs();

} // namespace vesk::editor
