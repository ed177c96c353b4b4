#pragma once
// "Edit Canvas": width, height, frame rate and background colour of the project's canvas,
// by hand, from a preset or from the first probed video clip. The dialog never changes
// the project; the window reads the four values back after OK.

#include <QColor>
#include <QDialog>
#include <QString>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace vesk::editor {

class Project;

struct CanvasPreset
{
    const char* name;
    int width; // 0: "Custom", sets nothing
    int height;
    double fps;
};

inline constexpr CanvasPreset canvas_presets[] = {
    {"Custom", 0, 0, 0.0},
    {"1080p / 30 fps", 1920, 1080, 30.0},
    {"1080p / 60 fps", 1920, 1080, 60.0},
    {"720p / 30 fps", 1280, 720, 30.0},
    {"720p / 60 fps", 1280, 720, 60.0},
    {"4K UHD / 30 fps", 3840, 2160, 30.0},
    {"4K UHD / 60 fps", 3840, 2160, 60.0},
    {"Square 1080 / 30 fps", 1080, 1080, 30.0},
    {"Vertical 1080x1920 / 30 fps", 1080, 1920, 30.0},
    {"Vertical 1080x1920 / 60 fps", 1080, 1920, 60.0},
};
inline constexpr int canvas_preset_count = sizeof(canvas_presets) / sizeof(canvas_presets[0]);

class EditCanvasDialog : public QDialog
{
    Q_OBJECT
public:
    EditCanvasDialog(Project* project, QWidget* parent);

    int canvas_width() const;
    int canvas_height() const;
    double fps() const;
    // "#rrggbb", or "black" when the colour is not valid.
    QString color_name() const;

    void apply_preset(int index);
    void match_first_clip();
    void pick_background();
    void update_swatch();

private:
    Project* project = nullptr;
    QComboBox* preset_combo = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QDoubleSpinBox* fps_spin = nullptr;
    QPushButton* match_button = nullptr;
    QPushButton* pick_button = nullptr;
    QLabel* swatch = nullptr;
    QColor colour;
};

} // namespace vesk::editor
