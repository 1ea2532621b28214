#pragma once

#include <QJsonArray>
#include <QString>
#include <optional>

namespace lumivesta {

// The result of every course-service operation: never an exception across this boundary.
template <typename T>
struct ApiResponse {
    bool success = false;
    std::optional<T> data;
    QString error; // set whenever success is false
    // The server's certificate was not trusted: no "no connection", no offline mode.
    bool insecure = false;
    // Sign-in only: the account already has its maximum of devices, and the ones it lists.
    bool deviceLimitReached = false;
    std::optional<QJsonArray> currentDevices;

    static ApiResponse ok(T value)
    {
        ApiResponse r;
        r.success = true;
        r.data = std::move(value);
        return r;
    }
    static ApiResponse failure(QString message)
    {
        ApiResponse r;
        r.error = std::move(message);
        return r;
    }
};

} // namespace lumivesta
