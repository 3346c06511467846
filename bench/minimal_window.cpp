// The yardstick for the start-up benchmark: the smallest Qt Quick window, a coloured
// rectangle with one line of text, started the way halvex is. Prints the same
// first-frame line as the host when its first frame has been drawn.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQmlComponent>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nRectangle { color: \"#101418\"\n"
                      "  Text { anchors.centerIn: parent; text: \"Minimal\"; color: \"white\" } }\n",
                      QUrl(QStringLiteral("file:///minimal.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root) return 1;
    QQuickWindow window;
    window.resize(1100, 750);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1100, 750));
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [] {
        std::fprintf(stderr, "[Host] window shown with its first frame\n");
        std::fflush(stderr);
    }, Qt::SingleShotConnection);
    window.show();
    return app.exec();
}
