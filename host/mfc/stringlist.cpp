// CStringList: a doubly linked list of strings whose nodes come from blocks of
// m_nBlockSize nodes, with a free list of removed nodes.

#include "afx.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

// A node's string lives in raw storage: free nodes hold no string, and a
// block's nodes are plain memory until a string is constructed in them.
struct CStringList::CNode {
    CNode *pNext;
    CNode *pPrev;
    alignas(CString) unsigned char storage[sizeof(CString)];
    CString &data() { return *std::launder(reinterpret_cast<CString *>(storage)); }
};

// A block header; the block's nodes follow it in the same allocation.
struct CStringList::CPlex {
    CPlex *pNext;
    CNode *nodes() { return reinterpret_cast<CNode *>(this + 1); }
};

static CObject *createStringList() {
    return new (std::nothrow) CStringList;
}

CRuntimeClass CStringList::classCStringList = {"CStringList",
                                               static_cast<int>(sizeof(CStringList)),
                                               0xFFFF,
                                               createStringList,
                                               &CObject::classCObject,
                                               nullptr};

namespace {

[[noreturn]] void nullPosition(const char *where) {
    std::fprintf(stderr, "CStringList::%s: null position\n", where);
    std::abort();
}

}  // namespace

CStringList::CStringList(int nBlockSize)
    : m_pNodeHead(nullptr),
      m_pNodeTail(nullptr),
      m_nCount(0),
      m_pNodeFree(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(nBlockSize < 1 ? 1 : nBlockSize) {}

CStringList::~CStringList() {
    RemoveAll();
}

CRuntimeClass *CStringList::GetRuntimeClass() const {
    return &classCStringList;
}

int CStringList::GetCount() const {
    return m_nCount;
}
bool CStringList::IsEmpty() const {
    return m_nCount == 0;
}
int CStringList::GetBlockSize() const {
    return m_nBlockSize;
}

int CStringList::GetBlockCount() const {
    int n = 0;
    for (CPlex *b = m_pBlocks; b != nullptr; b = b->pNext) ++n;
    return n;
}

// A node linked between prev and next whose string is still to be constructed;
// a new block is allocated when no free node is left. Throws bad_alloc.
CStringList::CNode *CStringList::NewNode(CNode *prev, CNode *next) {
    static_assert(sizeof(CPlex) % alignof(CNode) == 0, "nodes follow the block header aligned");
    if (m_nCount == INT32_MAX) throw std::bad_alloc();
    if (m_pNodeFree == nullptr) {
        size_t n = static_cast<size_t>(m_nBlockSize);
        if (n > (SIZE_MAX - sizeof(CPlex)) / sizeof(CNode)) throw std::bad_alloc();
        void *raw = ::operator new(sizeof(CPlex) + n * sizeof(CNode));
        CPlex *block = static_cast<CPlex *>(raw);
        block->pNext = m_pBlocks;
        m_pBlocks = block;
        // Chain the new nodes into the free list, first node on top.
        CNode *nodes = block->nodes();
        for (size_t i = n; i-- > 0;) {
            CNode *node = new (&nodes[i]) CNode;
            node->pNext = m_pNodeFree;
            m_pNodeFree = node;
        }
    }
    CNode *node = m_pNodeFree;
    m_pNodeFree = node->pNext;
    node->pPrev = prev;
    node->pNext = next;
    return node;
}

POSITION CStringList::AddTail(const CString &text) {
    CNode *node = NewNode(m_pNodeTail, nullptr);
    try {
        new (node->storage) CString(text);
    } catch (...) {
        node->pNext = m_pNodeFree;  // back to the free list, the list unchanged
        m_pNodeFree = node;
        throw;
    }
    if (m_pNodeTail != nullptr) m_pNodeTail->pNext = node;
    else m_pNodeHead = node;
    m_pNodeTail = node;
    ++m_nCount;
    return reinterpret_cast<POSITION>(node);
}

POSITION CStringList::AddTail(const char *text) {
    return AddTail(CString(text));
}

POSITION CStringList::AddHead(const char *text) {
    CString copy(text);
    CNode *node = NewNode(nullptr, m_pNodeHead);
    new (node->storage) CString(static_cast<CString &&>(copy));
    if (m_pNodeHead != nullptr) m_pNodeHead->pPrev = node;
    else m_pNodeTail = node;
    m_pNodeHead = node;
    ++m_nCount;
    return reinterpret_cast<POSITION>(node);
}

void CStringList::RemoveAll() {
    for (CNode *n = m_pNodeHead; n != nullptr; n = n->pNext) n->data().~CString();
    while (m_pBlocks != nullptr) {
        CPlex *next = m_pBlocks->pNext;
        ::operator delete(static_cast<void *>(m_pBlocks));
        m_pBlocks = next;
    }
    m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
    m_nCount = 0;
}

POSITION CStringList::GetHeadPosition() const {
    return reinterpret_cast<POSITION>(m_pNodeHead);
}
POSITION CStringList::GetTailPosition() const {
    return reinterpret_cast<POSITION>(m_pNodeTail);
}

CString &CStringList::GetNext(POSITION &pos) {
    if (pos == nullptr) nullPosition("GetNext");
    CNode *node = reinterpret_cast<CNode *>(pos);
    pos = reinterpret_cast<POSITION>(node->pNext);
    return node->data();
}

const CString &CStringList::GetNext(POSITION &pos) const {
    return const_cast<CStringList *>(this)->GetNext(pos);
}

CString &CStringList::GetAt(POSITION pos) {
    if (pos == nullptr) nullPosition("GetAt");
    return reinterpret_cast<CNode *>(pos)->data();
}

const CString &CStringList::GetAt(POSITION pos) const {
    return const_cast<CStringList *>(this)->GetAt(pos);
}

POSITION CStringList::Find(const char *text, POSITION startAfter) const {
    CNode *n = startAfter != nullptr ? reinterpret_cast<CNode *>(startAfter)->pNext : m_pNodeHead;
    for (; n != nullptr; n = n->pNext)
        if (n->data() == text) return reinterpret_cast<POSITION>(n);
    return nullptr;
}
