#include "bbs/node_files.h"

namespace bbs {
namespace {

// Neither node file is ever written through this handle, so it is opened for
// reading only: the BBS's files need not be writable by the door's user.
template <std::size_t N>
dos::IoResult ReadFirstRecord(std::string_view name, RawRecord<N>& record, dos::Sharing sharing) {
    dos::RecordFile file(N);
    if (int e = file.Open(name, dos::Access::kRead, sharing)) return {e, dos::Operation::kOpen};
    if (int e = file.Read(record.Bytes().data())) return {e, dos::Operation::kRead};
    if (int e = file.Close()) return {e, dos::Operation::kClose};
    return {};
}

}  // namespace

dos::IoResult ReadNodeConfig(std::string_view name, NodeConfigRecord& record,
                             dos::Sharing sharing) {
    return ReadFirstRecord(name, record, sharing);
}

dos::IoResult ReadDropFile(std::string_view name, DropFileRecord& record) {
    return ReadFirstRecord(name, record, dos::Sharing::kCompatibility);
}

dos::IoResult WriteDropFile(std::string_view name, const DropFileRecord& record) {
    const auto& bytes = record.Bytes();
    return {dos::ReplaceFile(name, bytes.data(), bytes.size()), dos::Operation::kCreate};
}

}  // namespace bbs
