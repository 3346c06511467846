/*
 * Checks the round trip of a method call: a test registers a handler in a ChannelRegistry, calls
 * it through a MethodChannel of the same name and runs the returned task to its end with runTask.
 * A success comes back as the value of the task, while an error or a missing answer comes back as
 * an exception.
 */
#include "core/platform/method_channel.h"

#include "task_runner.h"

#include <QTest>
#include <QThread>

#include <thread>

using namespace halvex;

using halvex::test::runTask;

class MethodChannelTest : public QObject {
    Q_OBJECT
private slots:
    void answersFromHandler() {
        ChannelRegistry registry;
        // The answer joins both parts of the call, so "ping:x" shows that the method name and the
        // argument each reached the handler.
        registry.setHandler("c", [](const MethodCall& call, MethodResult result) {
            result.success(call.method + ":" + call.arguments.toString());
        });
        MethodChannel channel("c", &registry);
        QCOMPARE(runTask(channel.invokeMethod("ping", "x")).toString(), QString("ping:x"));
    }

    void errorAnswerThrowsPlatformException() {
        ChannelRegistry registry;
        registry.setHandler("c", [](const MethodCall&, MethodResult result) {
            result.error("vpn_service", "unreachable", 7);
            result.success(1);  // a second answer is ignored
        });
        MethodChannel channel("c", &registry);
        try {
            runTask(channel.invokeMethod("m"));
            QFAIL("expected a PlatformException");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QString("vpn_service"));
            QCOMPARE(e.message(), QString("unreachable"));
            QCOMPARE(e.details().toInt(), 7);
        }
    }

    void missingHandlerOrMethodThrowsMissingPlugin() {
        ChannelRegistry registry;
        MethodChannel unhandled("none", &registry);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, runTask(unhandled.invokeMethod("m")));

        registry.setHandler("c", [](const MethodCall&, MethodResult result) { result.notImplemented(); });
        MethodChannel channel("c", &registry);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, runTask(channel.invokeMethod("m")));

        // A handler that drops its result without answering does not leave the caller waiting.
        registry.setHandler("c", [](const MethodCall&, MethodResult) {});
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, runTask(channel.invokeMethod("m")));
    }

    void answerFromWorkerThreadArrivesOnUiThread() {
        ChannelRegistry registry;
        QThread* uiThread = QThread::currentThread();
        registry.setHandler("c", [](const MethodCall&, MethodResult result) {
            // The result is moved into the thread so that it outlives the handler, which returns
            // at once. The lambda is mutable because a captured value is otherwise const inside
            // it.
            std::thread([r = std::move(result)]() mutable {
                // The pause gives the handler time to return, so the answer normally comes while
                // the caller is already waiting.
                QThread::msleep(20);
                r.success(QVariantMap{{"ok", true}});
            }).detach();
        });
        MethodChannel channel("c", &registry);
        QVariant value = runTask(channel.invokeMethod("m"));
        QCOMPARE(QThread::currentThread(), uiThread);
        QCOMPARE(value.toMap().value("ok").toBool(), true);
    }
};

QTEST_GUILESS_MAIN(MethodChannelTest)
#include "method_channel_test.moc"
