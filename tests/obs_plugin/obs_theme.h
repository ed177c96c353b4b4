#pragma once
// OBS's themes as OBS applies them, for tests that show our widgets under them: the
// theme's style sheet on the application and its "OBSTheme" roles in the palette.

#include <QColor>
#include <QMetaEnum>
#include <QPalette>
#include <QRegularExpression>
#include <QString>

namespace vesk::test {

inline const char* const kThemeDir = "/usr/share/obs/obs-studio/themes";

// OBS's own reading of a theme: the roles in "OBSTheme { ... }" (and its ::disabled,
// ::inactive, ::active blocks) set the application's palette, role names with their
// first letter raised; names that are no palette role are ignored.
inline QPalette theme_palette(const QString& qss, const QPalette& base)
{
    QPalette pal = base;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QRegularExpression block(
        QStringLiteral("OBSTheme(::(disabled|inactive|active))?\\s*\\{([^}]*)\\}"));
    const QRegularExpression entry(
        QStringLiteral("(\\w+)\\s*:\\s*rgb\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\)"));
    auto it = block.globalMatch(qss);
    while (it.hasNext()) {
        const auto b = it.next();
        const QString group = b.captured(2);
        auto e = entry.globalMatch(b.captured(3));
        while (e.hasNext()) {
            const auto m = e.next();
            QString name = m.captured(1);
            name[0] = name[0].toUpper();
            bool ok = false;
            const int role = roles.keyToValue(name.toLatin1().constData(), &ok);
            if (!ok)
                continue;
            const QColor c(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
            const auto r = static_cast<QPalette::ColorRole>(role);
            if (group.isEmpty()) {
                pal.setColor(r, c);
            } else {
                pal.setColor(group == QLatin1String("disabled")   ? QPalette::Disabled
                             : group == QLatin1String("inactive") ? QPalette::Inactive
                                                                  : QPalette::Active,
                             r, c);
            }
        }
    }
    return pal;
}

} // namespace vesk::test
