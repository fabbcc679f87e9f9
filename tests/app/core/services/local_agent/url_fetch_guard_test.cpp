#include "app/core/services/local_agent/url_fetch_guard.h"

#include <gtest/gtest.h>

TEST(UrlFetchGuardTest, OnlyPublicHttpHostsAreFetched)
{
    struct Case {
        const char* url;
        bool fetchable;
    };
    const std::vector<Case> cases{
        {"https://example.com/a.png", true},
        {"http://93.184.216.34/x", true},
        {"https://[2606:4700::1111]/", true},
        {"ftp://example.com/a", false},
        {"file:///etc/passwd", false},
        {"/relative/path", false},
        {"http://localhost:8080/", false},
        {"http://api.localhost/", false},
        {"http://LOCALHOST./", false},
        {"http://127.0.0.1/", false},
        {"http://127.1/", false},
        {"http://2130706433/", false},
        {"http://0x7f000001/", false},
        {"http://0.0.0.0/", false},
        {"http://10.1.2.3/", false},
        {"http://172.16.0.1/", false},
        {"http://172.32.0.1/", true},
        {"http://192.168.1.1/", false},
        {"http://169.254.169.254/latest/meta-data", false},
        {"http://100.64.0.1/", false},
        {"http://[::1]/", false},
        {"http://[fe80::1]/", false},
        {"http://[fd00::1]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://[::ffff:8.8.8.8]/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isFetchableUrl(QUrl(QString::fromUtf8(c.url))), c.fetchable) << c.url;
}
