/*
 * Asks the maker's site for the latest version and decides whether it should be offered.
 * my_init_license() makes the request, collects the body under limits of size and time, and hands
 * it to evaluateReply(), which picks the fields of the running system and compares the number with
 * the local and the skipped version. The skipped version is loaded from the settings by the
 * constructor; save_skip_version() stores the latest one, so it belongs after a check that found
 * an update.
 */
#include "settings/UpdateManager.h"

#include "settings/Settings_info.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <QUrl>
#include <cstdlib>
#include <httplib.h>
#include <iostream>
#include <nlohmann/json.hpp>

const QString UpdateManager::kSkipVersionKey = QStringLiteral("info/skipVersion");

UpdateCheckSetup UpdateCheckSetup::standard()
{
    UpdateCheckSetup setup;
    // httplib::Client is given a bare host name and a port, so the scheme and path of the site
    // address are cut off here.
    setup.host = QUrl(QString::fromUtf8(MAKER_SITE_Host)).host().toStdString();
    setup.productType = QSysInfo::productType();
    setup.kernelType = QSysInfo::kernelType();
    return setup;
}

UpdateManager::UpdateManager(double localVersion, UpdateCheckSetup setup)
    : m_slug(APPID_license)
    , m_pageAddress(TO_URL_license)
    , m_localVersion(localVersion)
    , m_setup(std::move(setup))
{
    read_skip_version();
}

void UpdateManager::read_skip_version()
{
    bool ok = false;
    // Text that is no number clears ok, and 0.0 then stands for nothing skipped.
    const double value = m_settings.value(kSkipVersionKey, 0.0).toDouble(&ok);
    m_skipVersion = ok ? value : 0.0;
}

void UpdateManager::save_skip_version()
{
    m_settings.setValue(kSkipVersionKey, m_latestVersion);
}

bool UpdateManager::my_init_license()
{
    const std::string path = "/wp-json/wp/v2/pages?slug=" + m_slug;
    httplib::Client client(m_setup.host, m_setup.port);
    const auto ms = [](int v) { return std::chrono::milliseconds(v); };
    client.set_connection_timeout(ms(m_setup.connectTimeoutMs));
    client.set_read_timeout(ms(m_setup.readTimeoutMs));
    client.set_write_timeout(ms(m_setup.readTimeoutMs));
    // A redirect is not followed: its 3xx status fails the check below like any other that is not
    // 200.
    client.set_follow_location(false);

    std::string body;
    int status = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    const std::string tooLong = "the reply passes " + std::to_string(m_setup.maxBodyBytes) + " bytes";
    const std::string expired = "no whole reply within " + std::to_string(m_setup.totalTimeoutMs) + " ms";
    m_failure.clear();
    const auto result = client.Get(
        path,
        [&](const httplib::Response& response) {
            // Kept outside the handler because returning false makes Get() itself fail; the real
            // status would otherwise be hidden behind a cancelled request.
            status = response.status;
            if (status != 200)
                return false; // nothing else is read
            // A length announced beyond the bound is refused before its body.
            const std::string length = response.get_header_value("Content-Length");
            // strtoull gives 0 for text that is no number, so such a length passes here and the
            // count of received bytes decides.
            if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > m_setup.maxBodyBytes) {
                m_failure = tooLong;
                return false;
            }
            return true;
        },
        [&](const char* data, size_t length) {
            // Checked before the append, so body never grows beyond maxBodyBytes. The read
            // time-out covers a single wait only, hence the separate clock for the whole reply.
            if (body.size() + length > m_setup.maxBodyBytes)
                m_failure = tooLong;
            else if (elapsed.elapsed() > m_setup.totalTimeoutMs)
                m_failure = expired;
            else
                body.append(data, length);
            return m_failure.empty();
        });
    // The most telling reason wins: a status other than 200, then a limit hit in the handlers,
    // then the library's own error.
    if (status != 0 && status != 200)
        m_failure = "HTTP status " + std::to_string(status);
    else if (!result && m_failure.empty())
        m_failure = httplib::to_string(result.error());
    if (!m_failure.empty()) {
        std::cout << "Update check failed: " << m_failure << std::endl;
        return false;
    }
    return evaluateReply(body);
}

bool UpdateManager::evaluateReply(const std::string& body)
{
    using nlohmann::json;
    json root;
    try {
        root = json::parse(body);
    } catch (const json::parse_error& error) {
        std::cerr << "解析发生错误parse error at byte " << error.byte << std::endl;
        return false;
    }
    // Any other shape reads as "no version": no dialog, no message.
    if (!root.is_array() || root.empty() || !root[0].is_object())
        return false;
    const json& page = root[0];
    const auto acfAt = page.find("acf");
    if (acfAt == page.end() || !acfAt->is_object())
        return false;
    const json& acf = *acfAt;

    const QString product = m_setup.productType.toLower();
    const QString kernel = m_setup.kernelType.toLower();
    const char* versionKey = nullptr;
    const char* notesKey = nullptr;
    if (product.contains(QLatin1String("windows"))) {
        versionKey = "win_version";
        notesKey = "win_new_content";
    } else if (product.contains(QLatin1String("mac")) && kernel.contains(QLatin1String("darwin"))) {
        versionKey = "mac_version";
        notesKey = "mac_new_content";
    }

    double latest = 0.0;
    std::string notes;
    if (versionKey) {
        const auto version = acf.find(versionKey);
        const auto text = acf.find(notesKey);
        if (version != acf.end() && version->is_number() && text != acf.end() && text->is_string()) {
            latest = version->get<double>();
            notes = text->get<std::string>();
        }
    }
    // With local 1.2 and skipped 1.3, a reply of 1.3 or 1.2 is turned down and 1.4 is offered.
    if (latest == m_skipVersion || !(latest > m_localVersion)) {
        std::cout << "没有新版本或者跳过" << latest << std::endl;
        return false;
    }
    m_hasUpdate = true;
    m_latestVersion = latest;
    m_notes = notes;
    std::cout << "有新版本:" << latest << "本地版本为：" << m_localVersion << "\n" << std::endl;
    std::cout << "更新内容:" << notes << std::endl;
    return true;
}
