#pragma once
// Loads a piece of QML from the app module into a window on the offscreen platform, with
// the app's texts installed and a test scope behind the app-wide singletons.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <memory>

#include "core/l10n/live_texts.h"
#include "core/platform/testing/test_scope.h"

namespace halvex::test {

class QmlHarness {
public:
    explicit QmlHarness(AppConfig config = {}) : scope(std::move(config)) {
        static const bool software = [] {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            return true;
        }();
        Q_UNUSED(software);
        AppScope::setCurrent(scope.scope.get());
        engine.addImportPath(QStringLiteral(HALVEX_QML_IMPORT_DIR));
        LiveTexts::install(&engine);
    }
    ~QmlHarness() {
        delete root;
        window.reset();
        AppScope::setCurrent(nullptr);
    }

    // Creates `qml` (imports QtQuick and Halvex are added) in a shown window of that size;
    // `properties` are set before the component completes.
    QQuickItem* load(const QByteArray& qml, QSize size, const QVariantMap& properties = {}) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Halvex\n" + qml, QUrl(QStringLiteral("qrc:/test.qml")));
        if (component.isError()) {
            qWarning() << component.errors();
            return nullptr;
        }
        QObject* object = component.createWithInitialProperties(properties);
        root = qobject_cast<QQuickItem*>(object);
        if (!root) return nullptr;
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        root->setParentItem(window->contentItem());
        root->setSize(size);
        QObject::connect(window.get(), &QQuickWindow::widthChanged, root, [this] { root->setWidth(window->width()); });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        window->requestActivate();
        return root;
    }

    // Items by objectName, searched through the visual tree (delegates of views and
    // repeaters are not QObject children of their view).
    QQuickItem* find(const QString& name) const {
        const QList<QQuickItem*> all = items(name, false);
        return all.isEmpty() ? nullptr : all.first();
    }
    // Every visible item with that name, in tree order.
    QList<QQuickItem*> findAll(const QString& name) const { return items(name, true); }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.get(), key, modifiers);
    }
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClick(window.get(), c.toLatin1());
    }
    void click(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    QQuickItem* focused() const { return window->activeFocusItem(); }

    static QList<QQuickItem*> collect(QQuickItem* from, const QString& name, bool visibleOnly) {
        QList<QQuickItem*> out;
        if (!from || (visibleOnly && !from->isVisible())) return out;
        if (from->objectName() == name) out.append(from);
        for (QQuickItem* child : from->childItems()) out += collect(child, name, visibleOnly);
        return out;
    }
    QList<QQuickItem*> items(const QString& name, bool visibleOnly) const {
        return collect(window ? window->contentItem() : root, name, visibleOnly);
    }

    testing::TestScope scope;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* root = nullptr;
};

}  // namespace halvex::test
