#pragma once
// OBS's themes as OBS applies them, for tests that show our widgets under them: the
// theme's style sheet on the application and its "OBSTheme" roles in the palette.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QFontDatabase>
#include <QtEndian>
#include <QMetaEnum>
#include <QPalette>
#include <QRegularExpression>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

namespace vesk::test {

inline const char* const kThemeDir = "/usr/share/obs/obs-studio/themes";
inline const char* const kObsProgram = "/usr/bin/obs";

// The fonts OBS's themes name ("Open Sans"): OBS carries them inside its program and
// registers them at start, so text under those themes is laid out in them, not in the
// system's sans-serif. Found there as TrueType files (a table directory holding "name"
// and "glyf", the file as long as its furthest table) and registered with this
// application; the number registered.
inline int load_obs_fonts(const QString& program = QString::fromLatin1(kObsProgram))
{
    QFile f(program);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bin = f.readAll();
    const auto* p = reinterpret_cast<const uchar*>(bin.constData());
    const qsizetype size = bin.size();
    int loaded = 0;
    static const char kSfnt[] = {0, 1, 0, 0};
    for (qsizetype at = bin.indexOf(QByteArray(kSfnt, 4)); at >= 0 && at + 12 <= size;
         at = bin.indexOf(QByteArray(kSfnt, 4), at + 1)) {
        const int tables = qFromBigEndian<quint16>(p + at + 4);
        if (tables < 5 || tables > 40 || at + 12 + 16 * tables > size)
            continue;
        bool names = false, glyphs = false, sane = true;
        qint64 end = 0;
        for (int t = 0; t < tables && sane; ++t) {
            const uchar* entry = p + at + 12 + 16 * t;
            const QByteArray tag(reinterpret_cast<const char*>(entry), 4);
            for (char c : tag)
                sane = sane && c >= 32 && c < 127;
            names = names || tag == "name";
            glyphs = glyphs || tag == "glyf";
            end = std::max<qint64>(end, qint64(qFromBigEndian<quint32>(entry + 8)) +
                                            qFromBigEndian<quint32>(entry + 12));
        }
        if (!sane || !names || !glyphs || at + end > size)
            continue;
        if (QFontDatabase::addApplicationFontFromData(bin.mid(at, end)) >= 0) {
            ++loaded;
            at += end - 1;
        }
    }
    return loaded;
}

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

// Puts the theme in `qss_path` on this application as OBS does: the Fusion style, the
// theme's palette, its style sheet (its fonts want load_obs_fonts() first). The sheet's image urls are relative to the themes
// folder, so the working folder moves there. False when the file does not read.
inline bool apply_obs_theme(const QString& qss_path)
{
    QFile f(qss_path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString qss = QString::fromUtf8(f.readAll());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(theme_palette(qss, QApplication::style()->standardPalette()));
    QDir::setCurrent(QFileInfo(qss_path).absolutePath());
    qApp->setStyleSheet(qss);
    return true;
}

} // namespace vesk::test
