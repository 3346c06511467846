#pragma once
// What the user is told about a failure, from the text tables in the language in use.
//
// failureTextKey is the one map from failure codes (given where a failure is born: the
// VPN service, the host, the API client, the app) to text keys. A new reason to fail is
// one row there and one text per language.

#include <QString>

#include <exception>

namespace halvex {

// The text key for a failure code; "" for a code without a text of its own.
QString failureTextKey(const QString& code);

// The text for a failure: the provider's own words for a provider refusal, the key chosen
// where the failure was born for an account or reconnect failure, the code's text for
// any other failure with a code (a connect failure without one: "vpnCouldNotConnect"),
// and `fallbackKey`'s text for everything else.
QString failureText(const std::exception_ptr& failure,
                    const QString& fallbackKey = QStringLiteral("vpn_connection_failed"));

}  // namespace halvex
