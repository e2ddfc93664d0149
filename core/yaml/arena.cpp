/*
 * Hands out node storage from malloc'd blocks chained newest first and frees them all at once in
 * release(). next_ and end_ bound the free space of the newest block, and allocate_slow starts a
 * block when a request does not fit. sequence, mapping, tagged and set_long_string copy node data
 * into that storage, and a move hands the whole chain over, leaving the source empty.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

// A block of storage; its bytes follow the header.
struct Arena::Block {
  // Links to the block before it, so release() can walk and free the whole chain.
  Block* older;
};

namespace {

// Blocks grow from the first to the largest, so that a small document takes
// little memory and a large one few blocks; a request larger than a block
// gets a block of its own.
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

}  // namespace

Arena::Arena(Arena&& other) noexcept
    : next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      blocks_(std::exchange(other.blocks_, nullptr)),
      next_block_size_(std::exchange(other.next_block_size_, 0)),
      blocks_started_(std::exchange(other.blocks_started_, 0)) {}

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    // Frees this arena's own blocks first, since overwriting blocks_ would otherwise lose them;
    // the self-check keeps a self-move from freeing live storage.
    release();
    next_ = std::exchange(other.next_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
    blocks_ = std::exchange(other.blocks_, nullptr);
    next_block_size_ = std::exchange(other.next_block_size_, 0);
    blocks_started_ = std::exchange(other.blocks_started_, 0);
  }
  return *this;
}

Arena::~Arena() { release(); }

void Arena::release() {
  while (blocks_ != nullptr) {
    Block* older = blocks_->older;
    std::free(blocks_);
    blocks_ = older;
  }
  next_ = end_ = nullptr;
}

void* Arena::allocate_slow(size_t size, size_t align) {
  // The header is rounded up to max_align_t, so the data starts aligned for ordinary types.
  constexpr size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) &
                             ~(alignof(std::max_align_t) - 1);
  // Keeps size + align and kHeader + capacity from overflowing.
  if (size > SIZE_MAX / 2) throw std::bad_alloc();
  ++blocks_started_;
  // Reserving align extra bytes lets the start be rounded up anywhere in the data.
  const size_t wanted = size + align;
  if (next_block_size_ == 0) next_block_size_ = kFirstBlock;
  // With the first 16 KiB block, any request needing more than 4096 bytes gets an exact-sized
  // block of its own.
  const bool own_block = wanted > next_block_size_ / 4;
  const size_t capacity = own_block ? wanted : next_block_size_;
  void* memory = std::malloc(kHeader + capacity);
  if (memory == nullptr) throw std::bad_alloc();
  Block* block = static_cast<Block*>(memory);
  char* data = static_cast<char*>(memory) + kHeader;
  uintptr_t at = (reinterpret_cast<uintptr_t>(data) + align - 1) & ~uintptr_t(align - 1);
  // A dedicated block goes second in the chain, so next_ and end_ still point into the current
  // block's free space.
  if (own_block && blocks_ != nullptr) {
    // Behind the current block, which keeps its free space.
    block->older = blocks_->older;
    blocks_->older = block;
    return reinterpret_cast<void*>(at);
  }
  block->older = blocks_;
  blocks_ = block;
  next_ = reinterpret_cast<char*>(at + size);
  end_ = data + capacity;
  // Sizes run 16 KiB, 32 KiB and so on up to 1 MiB, then stay there.
  if (!own_block) next_block_size_ = std::min(next_block_size_ * 2, kLargestBlock);
  return reinterpret_cast<void*>(at);
}

void Arena::set_long_string(Node& node, std::string_view kept) {
  // Only the view is stored in the arena; its bytes are not copied here.
  std::string_view* box = allocate<std::string_view>(1);
  new (box) std::string_view(kept);
  node.kind = NodeKind::String;
  node.size_ = Node::kLongText;
  node.long_text_ = box;
}

Node Arena::sequence(std::span<const Node> items) {
  Node node;
  node.kind = NodeKind::Sequence;
  // size_ is 32 bits wide, so larger counts are refused as an allocation failure.
  if (items.size() >= UINT32_MAX) throw std::bad_alloc();
  Node* data = allocate<Node>(items.size());
  std::uninitialized_copy(items.begin(), items.end(), data);
  node.size_ = uint32_t(items.size());
  node.items_ = data;
  return node;
}

Node Arena::mapping(std::span<const Entry> entries) {
  Node node;
  node.kind = NodeKind::Mapping;
  if (entries.size() >= UINT32_MAX) throw std::bad_alloc();
  Entry* data = allocate<Entry>(entries.size());
  std::uninitialized_copy(entries.begin(), entries.end(), data);
  node.size_ = uint32_t(entries.size());
  node.entries_ = data;
  return node;
}

Node Arena::tagged(std::string_view tag, const Node& inner) {
  TaggedValue* box = allocate<TaggedValue>(1);
  new (box) TaggedValue{inner, copy_text(tag)};
  Node node;
  node.kind = NodeKind::Tagged;
  node.tagged_ = box;
  return node;
}

}  // namespace zemlor::yaml
