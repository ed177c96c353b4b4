#include "widgets/audio_mixer_dock.h"

#include "model/project.h"
#include "widgets/inspector_helpers.h"
#include "widgets/no_wheel_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace vesk::editor {

namespace {
constexpr int kMinVolume = 0;
constexpr int kMaxVolume = 200;
// The gain slider's least height: room to set a gain by dragging, about one pixel for
// every two percent. Docked under the inspector in a small window, the mixer then takes
// the height it needs from the inspector, which scrolls.
constexpr int kMinSliderHeight = 120;

// What the strip shows for a stored volume: a file may hold any integer.
int shown_volume(int volume_pct)
{
    return shown_row_value(volume_pct, false, kMinVolume, kMaxVolume);
}
} // namespace

AudioMixerDock::AudioMixerDock(QWidget* parent) : QDockWidget(QStringLiteral("Audio Mixer"), parent)
{
    setObjectName(QStringLiteral("audioMixerDock"));
    host = new QWidget(this);
    host_layout = new QHBoxLayout(host);
    host_layout->setContentsMargins(8, 8, 8, 8);
    setWidget(host);
    setVisible(false);
}

void AudioMixerDock::set_project(Project* p)
{
    project = p;
    if (project) {
        connect(project, &Project::changed, this, &AudioMixerDock::refresh);
        rebuild_strips();
    }
}

void AudioMixerDock::refresh()
{
    if (!project)
        return;
    if (strips_match())
        update_strip_values();
    else
        rebuild_strips();
}

bool AudioMixerDock::strips_match() const
{
    size_t audio = 0;
    for (int i = 0; i < project->track_count(); ++i) {
        const Track& t = project->tracks[static_cast<size_t>(i)];
        if (t.kind != TrackKindAudio)
            continue;
        if (audio >= strips.size() || strips[audio].track_idx != i || strips[audio].name != t.name)
            return false;
        ++audio;
    }
    return audio == strips.size();
}

void AudioMixerDock::update_strip_values()
{
    for (const MixerStrip& s : strips) {
        if (!project->valid_track(s.track_idx))
            continue;
        const Track& t = project->tracks[static_cast<size_t>(s.track_idx)];
        const int v = shown_volume(t.volume_pct);
        // A strip whose handle the user holds keeps the dragged value until release.
        if (s.slider->isSliderDown())
            continue;
        if (s.slider->value() != v) {
            const QSignalBlocker block(s.slider);
            s.slider->setValue(v);
        }
        if (s.spin->value() != v) {
            const QSignalBlocker block(s.spin);
            s.spin->setValue(v);
        }
        if (s.mute->isChecked() != t.muted) {
            const QSignalBlocker block(s.mute);
            s.mute->setChecked(t.muted);
        }
    }
}

void AudioMixerDock::rebuild_strips()
{
    while (QLayoutItem* item = host_layout->takeAt(0)) {
        // Later, not now: the strip whose signal is being handled must survive it.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    strips.clear();
    if (!project)
        return;

    for (int i = 0; i < project->track_count(); ++i) {
        const Track& t = project->tracks[static_cast<size_t>(i)];
        if (t.kind != TrackKindAudio)
            continue;
        auto* strip = new QWidget(host);
        auto* box = new QVBoxLayout(strip);
        auto* name = new QLabel(strip);
        name->setTextFormat(Qt::PlainText);
        name->setText(QString::fromStdString(t.name));
        box->addWidget(name);

        const int volume = shown_volume(t.volume_pct);
        auto* slider = new NoWheelSlider(Qt::Vertical, strip);
        slider->setRange(kMinVolume, kMaxVolume);
        slider->setValue(volume);
        slider->setToolTip(QStringLiteral("Track gain (0–200%)"));
        slider->setMinimumHeight(kMinSliderHeight);
        box->addWidget(slider, 1);

        auto* spin = new NoWheelSpinBox(strip);
        spin->setRange(kMinVolume, kMaxVolume);
        spin->setValue(volume);
        spin->setSuffix(QStringLiteral("%"));
        spin->setFocusPolicy(Qt::StrongFocus);
        spin->setFixedWidth(60);
        box->addWidget(spin);

        auto* mute = new QCheckBox(QStringLiteral("M"), strip);
        mute->setChecked(t.muted);
        box->addWidget(mute);

        link_slider_to_spin(slider, spin);
        link_spin_to_slider(spin, slider);
        connect(slider, &QSlider::sliderReleased, this,
                [this, i, slider] { commit_volume(i, slider); });
        connect(spin, &QSpinBox::editingFinished, this,
                [this, i, slider] { commit_volume(i, slider); });
        connect(mute, &QCheckBox::toggled, this, [this, i, slider](bool on) {
            if (strip_is_current(i, slider))
                commit_mute(i, on);
        });

        host_layout->addWidget(strip);
        strips.push_back({i, t.name, slider, spin, mute});
    }
    host_layout->addStretch(1);
}

bool AudioMixerDock::strip_is_current(int track_index, const NoWheelSlider* slider) const
{
    for (const MixerStrip& s : strips) {
        if (s.slider == slider)
            return s.track_idx == track_index;
    }
    return false;
}

void AudioMixerDock::commit_volume(int track_index, NoWheelSlider* slider)
{
    // A strip already replaced may still finish editing (a focused spin box does when it
    // goes); its index may name another track by now.
    if (!project || !project->valid_track(track_index) || !strip_is_current(track_index, slider))
        return;
    Track copy = project->tracks[static_cast<size_t>(track_index)];
    // Compared with what the strip shows, so an untouched control over a stored value
    // outside 0..200 writes nothing.
    if (shown_volume(copy.volume_pct) == slider->value())
        return;
    copy.volume_pct = slider->value();
    project->replace_track(track_index, std::move(copy), QStringLiteral("Track Volume"));
}

void AudioMixerDock::commit_mute(int track_index, bool on)
{
    if (!project || !project->valid_track(track_index))
        return;
    Track copy = project->tracks[static_cast<size_t>(track_index)];
    if (copy.muted == on)
        return;
    copy.muted = on;
    project->replace_track(track_index, std::move(copy), QStringLiteral("Track Mute"));
}

} // namespace vesk::editor
