// Build tool: draws the program's logo as a desktop icon, a square PNG with
// the logo centred on a clear background, as large as the square allows.
// Usage: velbrin_makeicon SIZE OUTPUT.png
#include "app/logo.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // A build machine need not have a desktop; fonts come all the same.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size <= 0) {
        std::fputs("Usage: velbrin_makeicon SIZE OUTPUT.png\n", stderr);
        return 2;
    }

    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    const qreal scale = size / 112.0; // the logo is 100 x 112
    painter.translate((size - 100 * scale) / 2, 0);
    painter.scale(scale, scale);
    app::paintLogo(painter);
    painter.end();
    if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "velbrin_makeicon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
