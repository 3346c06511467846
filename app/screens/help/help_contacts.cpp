/*
 * Hands a support contact to the platform: the address text is turned into a link, the link is
 * checked by its scheme and goes to the app's URL launcher, while plain copying goes straight to
 * the clipboard. The object keeps no state of its own, and opening needs a current screen context.
 */
#include "screens/help/help_contacts.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

#include "core/platform/url_launcher.h"
#include "screens/screen_context.h"

namespace halvex {

bool HelpContacts::open(const QUrl& link) const {
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
        return false;
    const std::optional<ScreenContext> app = screenContext();
    if (!app) return false;
    try {
        return app->urlLauncher().open(link);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Help] the link could not be opened:" << e.what();
        return false;
    }
}

QUrl HelpContacts::websiteLink(const QString& address) const {
    // StrictMode turns down text with characters a URL may not hold, where the default mode would
    // repair it.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QUrl HelpContacts::mailLink(const QString& address) const {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address.trimmed());
    return url;
}

void HelpContacts::copy(const QString& text) const { QGuiApplication::clipboard()->setText(text); }

}  // namespace halvex
