// Manifest decoding and rules over arbitrary bytes. The outcome of a
// decoding does not depend on what the target held before, a failure leaves
// the target untouched, and whatever decodes, manifest or free JSON value,
// survives the report's round trip.
#include "json/reader.hpp"
#include "manifest/decode.hpp"
#include "manifest/rules.hpp"
#include "testkit/fuzz_support.hpp"

namespace nvpk::fuzz {

namespace {

// A target that is far from empty, to tell "left as it was" from "reset".
Manifest occupied() {
    Manifest m;
    m.Format = "held";
    m.Entrypoint = TextList{"/app/held"};
    m.Runtime.Profile = "held";
    const auto constraints = json::readValue(R"({"held":1})");
    m.Permissions.emplace();
    m.Permissions->push_back("held", constraints->ref());
    return m;
}

std::string outcomeOf(const Status& status) { return status ? "ok" : status.error().message(); }

bool isReaderKind(const Error& e) {
    return e.is(jsonSyntax) || e.is(jsonEndOfInput) || e.is(jsonUnexpectedEnd) || e.is(jsonUndeclaredKey) ||
           e.is(jsonDuplicateKey) || e.is(jsonWrongKind) || e.is(jsonOutOfRange);
}

// A free value reads the same on its own and as a constraint value, and
// travels in the report as one.
void checkFreeValue(std::string_view text) {
    auto value = json::readValue(text);
    const auto scanned = json::scan(text);
    if (!value) {
        checkMessage(value.error());
        require(!scanned || value.error().is(jsonOutOfRange) || value.error().is(jsonDuplicateKey),
                "a scanned value fails only on a number out of range or a duplicate key", value.error().message());
        return;
    }
    require(scanned.has_value(), "a value that reads has scanned");

    const std::string wrapped =
        R"({"permissions":[{"constraints":{"v":)" + std::string(text.substr(0, *scanned)) + "}}]}";
    Manifest carried;
    if (decodeManifest(wrapped, carried)) {  // fails only where the wrapping passes the depth limit
        const auto constraints = (*carried.Permissions)[0].Constraints;
        require(constraints && constraints->size() == 1 && sameValue(constraints->value(0), value->ref()),
                "a value reads the same alone and inside a mapping");
    }
    // {"v": value}, built by hand: the value may already be as deep as the
    // reader allows.
    JsonStore store;
    const JsonStore::Node root = store.addNodes(1);
    const JsonStore::Node members = store.addNodes(2);
    store.setContainer(root, JsonKind::mapping, members, 1);
    store.setText(members, "v");
    store.copy(value->ref(), members + 1);
    const JsonValue constraints(std::move(store));
    Inspection carrier;
    carrier.Manifest.Permissions.emplace();
    carrier.Manifest.Permissions->push_back("", constraints.ref());
    checkReport(carrier);
}

}  // namespace

void manifestTarget(Input in) {
    const std::string_view text = textOf(in);
    Manifest fresh;
    const auto decoded = decodeManifest(text, fresh);

    Manifest over = occupied();
    const auto decodedOver = decodeManifest(text, over);
    require(outcomeOf(decoded) == outcomeOf(decodedOver), "the outcome does not depend on the target's content",
            outcomeOf(decoded) + "\n" + outcomeOf(decodedOver));

    if (!decoded) {
        checkMessage(decoded.error());
        require(isReaderKind(decoded.error()), "a decoding failure is of one of the reader's kinds",
                decoded.error().message());
        Inspection untouched;
        untouched.Manifest = occupied();
        Inspection after;
        after.Manifest = std::move(over);
        require(reportText(untouched).value_or("refused") == reportText(after).value_or("refused"), "a failed decoding leaves the target as it was");
    } else {
        const PathSet seen{"rootfs/app/bin/run", "rootfs/app", "rootfs/bin/run"};
        if (auto valid = validateManifest(seen, fresh); !valid) checkMessage(valid.error());
        Inspection inspection;
        inspection.Manifest = std::move(fresh);
        inspection.Files = 1;
        inspection.Bytes = static_cast<std::int64_t>(text.size());
        checkReport(inspection);
    }
    checkFreeValue(text);
}

}  // namespace nvpk::fuzz
