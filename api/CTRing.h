// A circular doubly linked ring of records with a movable head, guarded by
// one lock. The head moves to the last record found, so the most recently
// used record costs one comparison to find again.
#pragma once

#include <cstdint>
#include <new>

#include "platform/Sync.h"

namespace vexlor {

template <typename T>
class CTRing {
public:
    struct Node {
        T data;
        Node* previous = nullptr;
        Node* next = nullptr;
    };

    CTRing() = default;
    CTRing(const CTRing&) = delete;
    CTRing& operator=(const CTRing&) = delete;
    virtual ~CTRing() {
        while (head_ != nullptr) {
            Unlink(head_);
        }
    }

    // Links a copy of the record in front of the head; the copy becomes the
    // head. False when the copy cannot be allocated.
    virtual bool Insert(const T& record) {
        platform::CScopedLock lock(lock_);
        return InsertLocked(record);
    }

    int32_t Count() const { return count_; }

protected:
    bool InsertLocked(const T& record) {
        Node* node = new (std::nothrow) Node{record};
        if (node == nullptr) {
            return false;
        }
        if (head_ == nullptr) {
            node->previous = node;
            node->next = node;
        } else {
            node->next = head_;
            node->previous = head_->previous;
            head_->previous->next = node;
            head_->previous = node;
        }
        head_ = node;
        ++count_;
        return true;
    }

    // Walks from the head, moving it forward after each mismatch; on a match
    // the head is the found node. Null after the whole ring was compared.
    // The lock must be held.
    template <typename Match>
    Node* FindMovingHead(Match match) {
        for (int32_t i = 0; i < count_; ++i) {
            if (match(head_->data)) {
                return head_;
            }
            head_ = head_->next;
        }
        return nullptr;
    }

    // Finds a node without moving the head. The lock must be held.
    template <typename Match>
    Node* FindInPlace(Match match) const {
        Node* node = head_;
        for (int32_t i = 0; i < count_; ++i, node = node->next) {
            if (match(node->data)) {
                return node;
            }
        }
        return nullptr;
    }

    // Unlinks and frees a node; the head becomes the node after it. The lock
    // must be held.
    void Unlink(Node* node) {
        if (node->next == node) {
            head_ = nullptr;
        } else {
            node->previous->next = node->next;
            node->next->previous = node->previous;
            if (head_ == node) {
                head_ = node->next;
            }
        }
        --count_;
        delete node;
    }

    Node* head_ = nullptr;
    int32_t count_ = 0;
    platform::CRecursiveLock lock_;
};

} // namespace vexlor
