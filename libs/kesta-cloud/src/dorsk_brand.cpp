// The studio's brand, logo and package catalogue on the Dorsk service.
#include "kesta/cloud/dorsk_client.hpp"

namespace kesta::cloud {

Result<Brand, CloudError> DorskClient::brand_request(std::string_view method, std::string path,
                                                     std::optional<std::string> body) {
    Call call;
    call.method = method;
    call.path = std::move(path);
    call.body = std::move(body);
    return record_request<Brand>(std::move(call));
}

// The reply is read as PackageCatalogReply and then converted, so callers see the same
// PackageCatalog type that set_packages takes as input.
Result<PackageCatalog, CloudError> DorskClient::packages_request(std::string_view method,
                                                                 std::optional<std::string> body) {
    Call call;
    call.method = method;
    call.path = "/studio/packages";
    call.body = std::move(body);
    auto catalog = record_request<PackageCatalogReply>(std::move(call));
    if (!catalog)
        return fail(std::move(catalog.error()));
    return PackageCatalog(std::move(*catalog));
}

Result<Brand, CloudError> DorskClient::set_brand(const BrandPatch& patch) {
    return brand_request("PUT", "/studio/brand", write_body(patch));
}

Result<Brand, CloudError> DorskClient::set_logo(std::span<const std::uint8_t> bytes) {
    // Checked before the session is read, so a wrong file never waits on the keychain.
    auto type = logo_content_type(bytes);
    if (!type)
        return fail(CloudError::InvalidData{std::move(type.error())});
    Call call;
    call.method = "PUT";
    call.path = "/studio/brand/logo";
    // The string is only a byte container. The length is given explicitly, so zero bytes inside
    // the image do not cut it short.
    call.body = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    call.content_type = *type;
    // Upload mode repeats a 503 whatever its code and does not follow a moved server.
    call.retry = Retry::Upload;
    auto response = send(std::move(call));
    if (!response)
        return fail(std::move(response.error()));
    // No 204 case of its own: an empty reply is not a brand.
    auto text = reply_text(std::move(*response));
    if (!text)
        return fail(std::move(text.error()));
    // This request goes through send, not record_request, so the reply is parsed by hand. Text
    // that does not read as a brand becomes a contract error carrying the parser's message.
    auto brand = read_reply<Brand>(*text);
    if (!brand)
        return fail(contract_error(brand.error().message));
    return std::move(*brand);
}

Result<PackageCatalog, CloudError> DorskClient::set_packages(const PackageCatalog& catalog) {
    // Stops at the first broken rule and returns its text; nothing is sent in that case.
    if (auto bad = check_packages(catalog))
        return fail(CloudError::InvalidData{std::move(*bad)});
    return packages_request("PUT", write_body(catalog));
}

} // namespace kesta::cloud
