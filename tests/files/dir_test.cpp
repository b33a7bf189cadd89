// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace dir_test
{

// 'a.jpg', 'b.txt', 'c10.jpg', 'c2.jpg' and the subdirectory 'sub'.
class DirListing : public ::testing::Test
{
  protected:
    // The files are created out of order, and c2 and c10 tell version order from plain text order,
    // which would put c10.jpg first.
    void SetUp() override
    {
        for (const char *name : {"c10.jpg", "b.txt", "c2.jpg", "a.jpg"})
            writeFile(dir.file(name), "x");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    }

    // Returns the names as copies, so the list can be freed before they are compared. A failed
    // scan gives a count of -1, which skips both the loop and the release.
    std::vector<std::string> list(int32_t kind, int32_t *pCount)
    {
        struct dirent **ppList = nullptr;
        *pCount = VerIdAzav_Dir_getDirOrFileName(dir.path().c_str(), kind, &ppList, nullptr);
        std::vector<std::string> names;
        for (int32_t i = 0; i < *pCount; ++i)
            names.push_back(ppList[i]->d_name);
        // The release call rejects a count of 0 with -1, so an empty listing must not be passed to
        // it.
        if (*pCount > 0) {
            EXPECT_EQ(VerIdAzav_Dir_freeDirEntryList(ppList, *pCount), 0);
        }
        return names;
    }

    TempDir dir;
};

TEST_F(DirListing, ListsEachKindInVersionOrder)
{
    using V = std::vector<std::string>;
    int32_t n = 0;
    EXPECT_EQ(list(DIR_ENTRY_FILE, &n), (V{"a.jpg", "b.txt", "c2.jpg", "c10.jpg"}));
    EXPECT_EQ(n, 4);
    // The entries . and .. count as directories, which makes three with sub and seven in the full
    // listing.
    EXPECT_EQ(list(DIR_ENTRY_DIR, &n), (V{".", "..", "sub"}));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(list(DIR_ENTRY_ALL, &n),
              (V{".", "..", "a.jpg", "b.txt", "c2.jpg", "c10.jpg", "sub"}));
    EXPECT_EQ(n, 7);
    list(99, &n); // any other value lists everything
    EXPECT_EQ(n, 7);
}

// Gets pointers to the list's elements, as scandir comparisons do, and negates strcmp for
// descending plain text order.
int reverseOrder(const struct dirent **a, const struct dirent **b)
{
    return -strcmp((*a)->d_name, (*b)->d_name);
}

TEST_F(DirListing, CallerComparisonOrdersTheListing)
{
    struct dirent **ppList = nullptr;
    int32_t n =
        VerIdAzav_Dir_getDirOrFileName(dir.path().c_str(), DIR_ENTRY_FILE, &ppList, reverseOrder);
    ASSERT_EQ(n, 4);
    // Descending text order is c2.jpg, c10.jpg, b.txt, a.jpg. Reversed version order would start
    // with c10.jpg, so this also shows that the caller's comparison replaces the default one.
    EXPECT_STREQ(ppList[0]->d_name, "c2.jpg");
    EXPECT_STREQ(ppList[3]->d_name, "a.jpg");
    VerIdAzav_Dir_freeDirEntryList(ppList, n);
}

// The name must match exactly, case included, and the entry must be of the requested kind: sub is
// found as a directory but not as a file. A directory that cannot be listed counts as not found.
TEST_F(DirListing, ExistenceTestHonoursTheKind)
{
    const char *p = dir.path().c_str();
    EXPECT_EQ(VerIdAzav_Dir_isDirOrFileExist(p, DIR_ENTRY_DIR, "sub"), VY_TRUE);
    EXPECT_EQ(VerIdAzav_Dir_isDirOrFileExist(p, DIR_ENTRY_FILE, "sub"), VY_FALSE);
    EXPECT_EQ(VerIdAzav_Dir_isDirOrFileExist(p, DIR_ENTRY_FILE, "c2.jpg"), VY_TRUE);
    EXPECT_EQ(VerIdAzav_Dir_isDirOrFileExist(p, DIR_ENTRY_FILE, "C2.JPG"), VY_FALSE);
    EXPECT_EQ(VerIdAzav_Dir_isDirOrFileExist(dir.file("none").c_str(), DIR_ENTRY_ALL, "."),
              VY_FALSE);
}

TEST_F(DirListing, FilterCollectsMatchingNamesInOrder)
{
    StringMgr st = {};
    // On success the manager holds the names in the same version order as a listing, and the
    // caller releases them with destroyStringMgr.
    ASSERT_EQ(VerIdAzav_Dir_filterFiles(&st, dir.path().c_str(), DIR_ENTRY_FILE, ".jpg"), 0);
    ASSERT_EQ(st.count, 3);
    EXPECT_STREQ(st.ppString[0], "a.jpg");
    EXPECT_STREQ(st.ppString[1], "c2.jpg");
    EXPECT_STREQ(st.ppString[2], "c10.jpg");
    VerIdAzav_String_destroyStringMgr(&st);

    StringMgr none = {};
    // The stale count shows that a search without matches resets it to 0 as well as returning -1,
    // so a caller that ignores the result does not walk old entries.
    none.count = 5;
    EXPECT_EQ(VerIdAzav_Dir_filterFiles(&none, dir.path().c_str(), DIR_ENTRY_FILE, ".png"), -1);
    EXPECT_EQ(none.count, 0);

    StringMgr all = {};
    ASSERT_EQ(VerIdAzav_Dir_filterFiles(&all, dir.path().c_str(), DIR_ENTRY_DIR, ""), 0);
    EXPECT_EQ(all.count, 3);
    VerIdAzav_String_destroyStringMgr(&all);
}

TEST(Dir, MissingDirectoryAndBadFreeAreReported)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    struct dirent **ppList = nullptr;
    int32_t n = 0;
    auto c = capture([&] {
        n = VerIdAzav_Dir_getDirOrFileName("/nonexistent/vy", DIR_ENTRY_ALL, &ppList, nullptr);
    });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(normalize(c.err), errLine("vycomm_dir.cpp", "VerIdAzav_Dir_getDirOrFileName",
                                        std::string("scandir Failed, Dir: /nonexistent/vy, Err: ") +
                                            strerror(ENOENT) + "(2).\n"));
    // The list is still null and the count is 0. Either one is enough for the release to refuse
    // with -1, and one message covers both conditions.
    c = capture([&] { n = VerIdAzav_Dir_freeDirEntryList(ppList, 0); });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(normalize(c.err), errLine("vycomm_dir.cpp", "VerIdAzav_Dir_freeDirEntryList",
                                        "if (!ppstDirEntList || nDirEntries: 0 <= 0).\n"));
}

TEST(Dir, CreateMakesOneLevelOnly)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string file = t.file("x/y/file.txt");
    int32_t rc = 0;
    // With 1 as the last argument the final path component is taken as a file name and dropped, so
    // the directory to make is x/y. Its parent x does not exist yet, and since parents are not
    // created, mkdir fails with ENOENT.
    auto c = capture([&] { rc = VerIdAzav_Dir_create(file.c_str(), 0, 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine("vycomm_dir.cpp", "VerIdAzav_Dir_create",
                      "mkdir Failed: " + t.file("x/y") + ", Error: " + strerror(ENOENT) + "!\n"));
    ASSERT_EQ(mkdir(t.file("x").c_str(), 0755), 0);
    EXPECT_EQ(VerIdAzav_Dir_create(file.c_str(), 0, 1), 0);
    struct stat st;
    EXPECT_EQ(stat(t.file("x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(VerIdAzav_Dir_create(file.c_str(), 0, 1), 0); // exists: fine
    EXPECT_EQ(VerIdAzav_Dir_create("file.txt", 0, 1), 0);   // no directory part
    EXPECT_EQ(VerIdAzav_Dir_create("/file.txt", 0, 1), 0);  // root directory
    // With 0 as the last argument the whole path is the directory. Mode 0700 has no group or other
    // bits, so a usual umask cannot change the result checked below.
    EXPECT_EQ(VerIdAzav_Dir_create(t.file("z").c_str(), 0700, 0), 0);
    ASSERT_EQ(stat(t.file("z").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(VerIdAzav_Dir_create(nullptr, 0, 0), -1);
}

} // namespace dir_test
