#include "host/bridge/code_signature.h"

// <windows.h> must come before the other system headers.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <cstdio>

#include "host/bridge/program_path_win32.h"
#include "host/bridge/utf16_win32.h"

namespace halvex::host {

namespace {

// WinVerifyTrust's answers that mean the file carries no signature at all, as opposed to
// one that does not verify. TRUST_E_NOSIGNATURE alone is also returned for a signature
// that could not be read; the thread's last error tells the two apart.
bool MeansUnsigned(LONG status, DWORD lastError) {
    auto isNoSignatureCode = [](HRESULT code) {
        return code == TRUST_E_NOSIGNATURE || code == TRUST_E_SUBJECT_FORM_UNKNOWN ||
               code == TRUST_E_PROVIDER_UNKNOWN;
    };
    HRESULT result = static_cast<HRESULT>(status);
    if (result == TRUST_E_SUBJECT_FORM_UNKNOWN || result == TRUST_E_PROVIDER_UNKNOWN) return true;
    return result == TRUST_E_NOSIGNATURE && isNoSignatureCode(static_cast<HRESULT>(lastError));
}

// The system's text for a verification failure with its code in hex, the form in which
// these codes are documented ("… (0x800B0109)").
std::string TrustErrorText(DWORD code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    std::string text = SystemErrorText(code);
    if (text.rfind("error ", 0) == 0) return std::string("error ") + hex;  // no system text
    return text + " (" + hex + ")";
}

// The leaf certificate of the first signer, from the state of a verification.
const CERT_CONTEXT* SignerCertificate(HANDLE state) {
    if (!state) return nullptr;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return nullptr;
    CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
    if (!leaf || !leaf->pCert || !leaf->pCert->pCertInfo) return nullptr;
    return leaf->pCert;
}

void ReadSigner(const CERT_CONTEXT* certificate, SignatureFacts& facts) {
    CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    if (!subject.pbData || !subject.cbData) return;
    facts.signerSubject.assign(reinterpret_cast<const char*>(subject.pbData), subject.cbData);
    // The whole subject ("CN=…, O=…, C=…"), so a look-alike with the same common name
    // still shows how it differs.
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, &subject, CERT_X500_NAME_STR, nullptr, 0);
    if (n <= 1) return;
    std::wstring text(n, L'\0');
    n = CertNameToStrW(X509_ASN_ENCODING, &subject, CERT_X500_NAME_STR, text.data(), n);
    if (n <= 1) return;
    text.resize(n - 1);
    facts.signerName = WideToUtf8(text);
}

// Authenticode verification of one file: no UI, revocation checked for every
// certificate of the chain, and the signer read from the verification's state before it
// is closed.
SignatureFacts Examine(const std::wstring& path) {
    SignatureFacts facts;
    if (path.empty()) {
        facts.status = SignatureStatus::Untrusted;
        facts.problem = "the file path is unknown";
        return facts;
    }

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
    data.dwUIContext = WTD_UICONTEXT_EXECUTE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = WinVerifyTrust(nullptr, &action, &data);
    DWORD lastError = GetLastError();

    if (status == ERROR_SUCCESS) {
        facts.status = SignatureStatus::Trusted;
    } else if (MeansUnsigned(status, lastError)) {
        facts.status = SignatureStatus::Unsigned;
    } else {
        facts.status = SignatureStatus::Untrusted;
        DWORD cause = static_cast<HRESULT>(status) == TRUST_E_NOSIGNATURE && lastError
                          ? lastError
                          : static_cast<DWORD>(status);
        facts.problem = TrustErrorText(cause);
    }
    // A signature that does not verify may still name its signer; a running program
    // signed that way still pins its publisher.
    if (facts.status != SignatureStatus::Unsigned) {
        if (const CERT_CONTEXT* certificate = SignerCertificate(data.hWVTStateData))
            ReadSigner(certificate, facts);
        if (facts.status == SignatureStatus::Trusted && facts.signerSubject.empty()) {
            facts.status = SignatureStatus::Untrusted;
            facts.problem = "its signer certificate could not be read";
        }
    }

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return facts;
}

class Win32CodeSignature final : public CodeSignature {
public:
    SignatureFacts examine(const std::string& path) override { return Examine(Utf8ToWide(path)); }
    SignatureFacts examineRunningProgram() override { return Examine(RunningProgramPathWide()); }
};

}  // namespace

std::shared_ptr<CodeSignature> MakeCodeSignature() { return std::make_shared<Win32CodeSignature>(); }

}  // namespace halvex::host
