// A refusal the server answers with: an HTTP status and a JSON body whose
// `detail` says why in words the client shows or classifies.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumvale::server {

class ApiError : public std::runtime_error {
public:
    // `extra` fields are added to the body beside `detail`.
    ApiError(int status, const std::string& detail, nlohmann::json extra = nlohmann::json::object())
        : std::runtime_error(detail), status_(status), body_(std::move(extra)) {
        body_["detail"] = detail;
    }

    int status() const noexcept { return status_; }
    const nlohmann::json& body() const noexcept { return body_; }

    // An extra header of the answer (for example Content-Range of a 416).
    ApiError& with_header(std::string name, std::string value) {
        headers_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept { return headers_; }

private:
    int status_;
    nlohmann::json body_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace lumvale::server
