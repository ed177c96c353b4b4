#include "widgets/inspector_dock.h"

#include "model/project.h"
#include "widgets/inspector_helpers.h"
#include "widgets/no_wheel_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vesk::editor {

namespace {

// The value a slider row or line edit last showed for the model (set when it was built,
// followed the model or committed). A control whose value differs from it holds an
// edit of the user's that is not committed yet.
constexpr const char* kShownValue = "veskShownValue";

// The panel scrolls vertically only, so the area asks for the width its widest panel
// needs, measured once when the dock is built. The width never follows the panel shown:
// a dock that widened on every selection would shift the preview and the timeline under
// the pointer, in the middle of a drag that began with the selecting press. A panel that
// needs more than the measured width still widens the dock rather than being cut.
class PanelScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    int panel_width = 0;

    QSize minimumSizeHint() const override
    {
        return with_panel_width(QScrollArea::minimumSizeHint(), &QWidget::minimumSizeHint);
    }
    QSize sizeHint() const override
    {
        return with_panel_width(QScrollArea::sizeHint(), &QWidget::sizeHint);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            QWidget* panel = widget();
            if (panel->minimumSizeHint().width() > panel_width ||
                panel->sizeHint().width() > panel_width)
                updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QSize with_panel_width(QSize hint, QSize (QWidget::*panel_hint)() const) const
    {
        if (QWidget* panel = widget()) {
            const int bar = verticalScrollBar()->sizeHint().width();
            const int width = std::max(panel_width, (panel->*panel_hint)().width());
            hint.setWidth(width + 2 * frameWidth() + bar);
        }
        return hint;
    }
};
} // namespace

InspectorDock::InspectorDock(QWidget* parent) : QDockWidget(QStringLiteral("Inspector"), parent)
{
    setObjectName(QStringLiteral("inspectorDock"));
    container = new QWidget(this);
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* scroll = new PanelScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(container);
    setWidget(scroll);

    scroll->panel_width = widest_panel_width();
    show_placeholder();
}

int InspectorDock::widest_panel_width()
{
    // Each panel built once for a default element of a scratch project, measured, and
    // dropped again; nothing of the scratch project outlives this function.
    Project scratch;
    ProjectClip video;
    video.kind = ClipKindVideo;
    scratch.clips.push_back(video);
    ProjectClip text;
    text.kind = ClipKindText;
    scratch.clips.push_back(text);
    if (scratch.tracks.empty())
        scratch.tracks.emplace_back();
    Project* const kept = project;
    project = &scratch;
    int width = 0;
    auto measure = [&] {
        container->ensurePolished();
        width = std::max(width, container->sizeHint().width());
    };
    rebuild_for_video(0);
    measure();
    rebuild_for_text(1);
    measure();
    rebuild_for_track(0);
    measure();
    clear_panel(layout);
    project = kept;
    clip_idx = -1;
    track_idx = -1;
    return width;
}

InspectorDock::~InspectorDock()
{
    time_provider = nullptr;
}

void InspectorDock::set_project(Project* p)
{
    project = p;
    if (project)
        connect(project, &Project::changed, this, &InspectorDock::follow_project);
}

void InspectorDock::on_clip_selected(int index)
{
    clip_idx = index;
    track_idx = -1;
    if (project && project->valid_clip(clip_idx)) {
        if (project->clips[static_cast<size_t>(clip_idx)].kind == ClipKindText)
            rebuild_for_text(clip_idx);
        else
            rebuild_for_video(clip_idx);
    } else {
        show_placeholder();
    }
}

void InspectorDock::on_track_selected(int index)
{
    clip_idx = -1;
    track_idx = index;
    if (project && project->valid_track(track_idx))
        rebuild_for_track(track_idx);
    else
        show_placeholder();
}

void InspectorDock::clear_panel(QBoxLayout* box)
{
    // A new panel invalidates every handler of the old one, whose widgets may still
    // signal (a focused spin box finishes editing when it goes) until they are deleted.
    ++panel_serial;
    followers.clear();
    while (box->count() > 0) {
        QLayoutItem* item = box->takeAt(0);
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

void InspectorDock::show_placeholder()
{
    clear_panel(layout);
    built_clip_count = -1;
    built_track_count = -1;
    auto* label = new QLabel(QStringLiteral("Select a clip to edit its properties."), container);
    label->setStyleSheet(QStringLiteral("color:#7d8590;"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch(1);
}

bool InspectorDock::begin_clip_panel(int index)
{
    clear_panel(layout);
    built_clip_count = -1;
    built_track_count = -1;
    if (!project || !project->valid_clip(index))
        return false;
    const ProjectClip& clip = project->clips[static_cast<size_t>(index)];
    built_clip_count = project->clip_count();
    built_kind = clip.kind;
    built_source = clip.source;
    return true;
}

bool InspectorDock::begin_track_panel(int index)
{
    clear_panel(layout);
    built_clip_count = -1;
    built_track_count = -1;
    if (!project || !project->valid_track(index))
        return false;
    built_track_count = project->track_count();
    return true;
}

void InspectorDock::check_panel_target()
{
    if (!project)
        return;
    if (clip_idx >= 0 && built_clip_count >= 0) {
        const bool same = project->clip_count() == built_clip_count &&
                          project->valid_clip(clip_idx) &&
                          project->clips[static_cast<size_t>(clip_idx)].kind == built_kind &&
                          project->clips[static_cast<size_t>(clip_idx)].source == built_source;
        if (!same) {
            clip_idx = -1;
            show_placeholder();
        }
    } else if (track_idx >= 0 && built_track_count >= 0) {
        if (project->track_count() != built_track_count) {
            track_idx = -1;
            show_placeholder();
        }
    }
}

void InspectorDock::follow_project()
{
    check_panel_target();
    // A copy: an update never rebuilds the panel, but stays safe if one ever did.
    const auto updates = followers;
    for (const auto& update : updates)
        update();
}

void InspectorDock::follow(std::function<void()> update)
{
    followers.push_back(std::move(update));
}

void InspectorDock::follow_row(QWidget* row, std::function<std::optional<int>()> model_value)
{
    follow([row = QPointer<QWidget>(row), model_value = std::move(model_value)] {
        if (!row)
            return;
        if (const std::optional<int> v = model_value())
            show_row_value(row, *v);
    });
}

void InspectorDock::follow_text(QLineEdit* edit, std::function<std::optional<QString>()> model_text)
{
    edit->setProperty(kShownValue, edit->text());
    follow([edit = QPointer<QLineEdit>(edit), model_text = std::move(model_text)] {
        if (!edit)
            return;
        const std::optional<QString> text = model_text();
        if (!text || edit->text() != edit->property(kShownValue).toString())
            return; // gone, or the user is typing
        if (edit->text() != *text) {
            const QSignalBlocker block(edit);
            edit->setText(*text);
        }
        edit->setProperty(kShownValue, *text);
    });
}

void InspectorDock::commit_text(QLineEdit* edit)
{
    edit->setProperty(kShownValue, edit->text());
}

bool InspectorDock::show_row_value(QWidget* row, int value)
{
    auto* slider = row->findChild<QSlider*>();
    auto* spin = row->findChild<QSpinBox*>();
    if (!slider || !spin || slider->isSliderDown())
        return false;
    const int shown = row->property(kShownValue).toInt();
    if (slider->value() != shown || spin->value() != shown)
        return false;
    // Most changes of the project leave a row's value as it was: the widgets are only
    // touched when it differs (a group move's undo changes the project thousands of times).
    if (shown != value) {
        {
            const QSignalBlocker block_slider(slider);
            const QSignalBlocker block_spin(spin);
            slider->setValue(value);
            spin->setValue(value);
        }
        row->setProperty(kShownValue, slider->value());
    }
    return slider->value() == value;
}

const ProjectClip* InspectorDock::panel_clip(int serial, int index) const
{
    if (!panel_live(serial) || !project || !project->valid_clip(index))
        return nullptr;
    return &project->clips[static_cast<size_t>(index)];
}

const Track* InspectorDock::panel_track(int serial, int index) const
{
    if (!panel_live(serial) || !project || !project->valid_track(index))
        return nullptr;
    return &project->tracks[static_cast<size_t>(index)];
}

double InspectorDock::local_time(const ProjectClip& clip) const
{
    return editor::local_time(time_provider, clip.timeline_start);
}

void InspectorDock::apply_clip_edit(int index, const std::function<void(ProjectClip&)>& mutate,
                                    const QString& label)
{
    if (!project || !project->valid_clip(index))
        return;
    ProjectClip copy = project->clips[static_cast<size_t>(index)];
    mutate(copy);
    project->replace_clip(index, std::move(copy), label);
}

void InspectorDock::apply_track_edit(int index, const std::function<void(Track&)>& mutate,
                                     const QString& label)
{
    if (!project || !project->valid_track(index))
        return;
    Track copy = project->tracks[static_cast<size_t>(index)];
    mutate(copy);
    project->replace_track(index, std::move(copy), label);
}

QWidget* InspectorDock::add_slider_row(QWidget* parent, const QString& caption, int min, int max,
                                       int value, std::function<void(int)> on_change,
                                       std::function<void(int)> on_commit,
                                       std::function<void(int)> on_keyframe)
{
    auto* row = new QWidget(parent);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption, row);
    box->addWidget(label);

    auto* slider = new NoWheelSlider(Qt::Horizontal, row);
    slider->setRange(min, max);
    slider->setValue(value);
    auto* spin = new NoWheelSpinBox(row);
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setFixedWidth(60);
    spin->setFocusPolicy(Qt::StrongFocus);
    row->setProperty(kShownValue, slider->value());

    QObject::connect(slider, &QSlider::valueChanged, row, [spin, on_change](int v) {
        {
            const QSignalBlocker block(spin);
            spin->setValue(v);
        }
        if (on_change)
            on_change(v);
    });
    // A committed value is the one the row shows for the model from now on, so that the
    // project's change notification that the commit causes finds no pending edit.
    QObject::connect(slider, &QSlider::sliderReleased, row, [row, slider, on_commit] {
        row->setProperty(kShownValue, slider->value());
        if (on_commit)
            on_commit(slider->value());
    });
    QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), row,
                     [slider, on_change](int v) {
                         {
                             const QSignalBlocker block(slider);
                             slider->setValue(v);
                         }
                         if (on_change)
                             on_change(v);
                     });
    QObject::connect(spin, &QSpinBox::editingFinished, row, [row, spin, on_commit] {
        row->setProperty(kShownValue, spin->value());
        if (on_commit)
            on_commit(spin->value());
    });
    box->addWidget(slider, 1);
    box->addWidget(spin, 0);

    if (on_keyframe) {
        auto* key = new QPushButton(QStringLiteral("K"), row);
        key->setFixedWidth(24);
        key->setToolTip(
            QStringLiteral("Add keyframe at current scrub position for this parameter"));
        QObject::connect(key, &QPushButton::clicked, row,
                         [slider, on_keyframe] { on_keyframe(slider->value()); });
        box->addWidget(key);
    }
    return row;
}

} // namespace vesk::editor
