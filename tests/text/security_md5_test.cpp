// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "internal/md5.hpp"

namespace security_md5_test
{

const ModuleLines kLog("vycomm_security_md5.cpp");

// Writes the high half of each byte first, the usual order for printed digests, so 0x9A becomes
// "9a". It takes a length instead of looking for a terminator, because a digest may contain zero
// bytes.
std::string hex(const uint8_t *d, size_t n = 16)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Hashes data.size() bytes, so a '\0' inside the string is hashed like any other byte; the
// three-text test depends on that. A caller can replace the four starting words through iv to get
// the V11 variant of the same algorithm.
std::string md5Hex(const std::string &data, const uint32_t *iv = vy::kMd5Init)
{
    uint8_t d[16];
    vy::md5(data.data(), data.size(), d, iv);
    return hex(d);
}

// ---------------------------------------------------------------- the core

TEST(SecurityMD5, CoreRfc1321Suite)
{
    // MD5 appends at least nine bytes (one marker and an eight-byte length) and works on 64-byte
    // blocks. The 62-character row therefore needs a second block for its padding alone (62 + 9 =
    // 71), while the 80-character row fills one block with text and pads in the next.
    const char *const suite[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : suite)
        EXPECT_EQ(md5Hex(c[0]), c[1]) << '"' << c[0] << '"';
}

// Digests of the first n bytes of a fixed pseudo-random stream, n = 0..300, computed with an
// independent implementation.
const char *const kStreamDigests[301] = {
    "d41d8cd98f00b204e9800998ecf8427e", "7a3f40989a178e0836e1b2ffe7e2f0fc",
    "7ec53d543cc32ef227e37aedef199aad", "c85a1a3c34fd625bcab6965a817b30a8",
    "ea98405dabb4e379b38777b35df5d6e4", "5cdb5f3ce3c4faa7d64e3fcc1ed98f9f",
    "aba4ae5122d1acc9e8b227369dd23d10", "1f7cb0ab276077192a88adcf768966b0",
    "7a481e76b9f93d10694a3a8763747a23", "ff0cad670c640b714fdfcde7fca6dbbf",
    "07527a2fabb4f394516aae5a8b963b61", "26a233e6f7f874ad23b773c69a475659",
    "555e5fd6b66428fcd89d3ab2d6876bb3", "4c6270fbec3df5b4d339c85b845dfffb",
    "3951a269f92567db4b48e00cf07c9e80", "efc52fc76b5a1590137c16c0479c8bf0",
    "86cfc839e0d6e35ba5928d6c4fe448c9", "64cc8120f19b975b5318e627a03504b6",
    "2e9407ec56618506bf3dd7c30ca60c23", "b507c5017332f77d50797b5536f87386",
    "483a63975e290485ae8aad09ef01eabc", "20e75573b68444546d47fdaab8f04f17",
    "146ddddab93d09ebd7644a1c1d08e7dd", "a51ca376057a0b5e0ad46245ab85e979",
    "71a62878dfbc18e71d7ddcba6b7432f9", "8e753aa3de3954c4baf0e5911dc9f2e3",
    "be30e383a31703e4787fac07cc943bee", "e9e2cdbacdc4db9b5a882e733e7f4a52",
    "65e6fae62d4145b2331cb41437e6dd15", "34795f25f88b9eefdb6c71941a350933",
    "58dbaccef73246cbe72cec0c11a8147b", "16098ff52d05be1c45fb3043893a1a5e",
    "f839e745216504be8259936814256583", "759661e6f33c7e2325a30ff62905449d",
    "014851dac4376533ee9a93cac5f66a44", "b2a2307430903641f1a006a4ad83883c",
    "07920729078dabe702f33a28b6e1be95", "b4e3bfd8f3231618ee2e3a66395aa41a",
    "e1fef2c932d8f45733bdf965b8653cd2", "3abdfa98a260481c6700e00d2140fc52",
    "9d676d34a0f999db558a8c7fd6d50392", "a03c3be9b63ad4c463c6072685abc90e",
    "9cd63d837d0c0fecbb5f53df788ed79f", "167a25702d3733fb1920a08ba0888f5d",
    "4b25ed33ed3fc524168a337884afbf6c", "b94a6064523e8ad5c884f24b48c62d71",
    "7869d867a65635b4de8e73f858d5cf61", "53488b24cf9ee3ef610e71869ab36ea9",
    "416f6e99c4f3e92b76a37da62134c997", "48413f0c64328876473090ab7362040c",
    "264631f8ed85d101aaf00e87ca514547", "c26c74fcc8b3d397324b2e9b2a3a6ee6",
    "a6ca31ae8bf82d01345339dab121bf25", "48602b3ae9e256dc2462ec97366becad",
    "f082bdea4d2c0a08cea157610c0241b0", "46d96d7d351315ddcd70edbed6c9080c",
    "208cc3fdf306b064804a803a5096f22f", "644b7485d2459156deb3824c5b9a2d9b",
    "714d35bcf0d72e9066ce02a132f2187c", "0ef6dc0087404bc9fbeba37eeece4d03",
    "b89300ae7fb8234422463ce4c7b16b09", "b11a03da3e0bcf3736deea308abd73e4",
    "8430861757f5ca510b90fe00d244e4eb", "d66b937ad5118a30e58342235184b7d7",
    "b7c2e29efbd1b1ff9eeb7d2f6d09b480", "78b001c6ce13b3c6e141b7fc06f2487f",
    "8d5ea25957eec1f22f49307ee4b4c628", "e2ae14c388e09a2a4d206ef65b146469",
    "d564f772369c4f38af07e080c4d3e6ea", "513345bb4fd623829c3f33b61aee3773",
    "8b00da6d37811784e317dd35a420e3c0", "8b9cc40b916eb4a51d21d11a5d4e8e68",
    "7273b1a75cd85d8b4bde67118e4e22a5", "bf2c08c4f5dfecbfdec02e0dadc3bc3b",
    "87485db77a4d739de6cb6ca9f400a0a1", "8969fb2aee784c4e33e28d1f11211473",
    "1aa8451909428d892ac25d454c9a1650", "5b32aae083093d0c44bee177f900e10b",
    "c7d61861979249ee0b69273475a63ede", "3b30ded227a99e3870384bb3d5b55978",
    "4e68074afb469392ba90795bbb096640", "2997253afdcaef7d519805a25e828b37",
    "fa9dad954e518c9d1913af559551cc45", "9635dbbad04c9d45fc459169f05bd181",
    "207e40920725a47f331315123ad98f43", "3400e298f8e1ee8f73b6739b77d9a437",
    "498f20a876bdc7c976852aa9e91f8223", "0978e277da08bb64120a9acc1575c041",
    "26054f5f4ca9ddd0deafc8168afc31c9", "b3c19daa17d58c95d13dfdc2608e4eca",
    "5ab687a00b7a5f678eb9b2521b3d5235", "5105efeba746a72e15034457afcf4a92",
    "dd612bd060e85f621ef45b86a154fd00", "40b6977c207ede0586ce68cb3901e477",
    "4fbd782e6c295da0eed2fcb2f580586e", "3641d03358207867ad7f72b7d644c8b5",
    "d168a908b40b16bf0361c3ec41273997", "c05d35c0556b3a96a8874280b0fdd3de",
    "e1fcb098acf311f341d71cd9c4b46f7f", "5fb282d0a54c785f46d9b3a21c10e3da",
    "ae7bb267db499ee268600fba0861b6fe", "71fb69322a973d91d343f005f052bf3f",
    "ff4f8bca546d84ffad2aa49905274c23", "9d062bb93984f15469f4d4b7fe7ac07c",
    "9cebdaf756a0619342f23abf7b400b00", "3f6c7b31aa641bd508b8f162f191af5b",
    "3f03aac69362a6de7a8b5697caa2d65e", "0ea21af5965704b7f9e8af5948b5a193",
    "025b7025ed27a4ff49bd7808f4714078", "be468c9d78f57919ab4f36394dc3c406",
    "3ab0e2fced14069b9f0d6cad2ab01fb7", "bc0ffdf8ac21ae6e52f2b6118006684f",
    "553560d88028f2a79a8bf7e4f8ce828d", "b305d8c1a1778551c6aaf2080a52f40d",
    "5900b73bfec2c4446b58fbea20c9732b", "d9dc5464a188bb1e034de2fecd9dcc9c",
    "9c26837582572aaed66cce682a936090", "c784e13aafa6463872083d5507d2b0fb",
    "a250fbede2d124bfca2aa7df02881027", "34db43d631d2959aa0e2986e30573e79",
    "ff8095aff0d1914d53d302cc2e78a14d", "4f9fcfc16fac2d9050e9e4817cc7e79c",
    "449c1179227b9aa50650bcd878f70612", "865702868b852e6e8cf9a9c2041d80c1",
    "2af1c2cfd463441c7ef2fec64e82d7a0", "2530be17759aa64c7dcc1db72a6d6c71",
    "ed89824e31e560f60773bd0e7b97c671", "de0976f8def1c3c92afdc3c11bf7618d",
    "b85e8b2a12c81ae52b6ecb943a3cc8b4", "9f07b92ad0ca9ebc020111f13007db2a",
    "d27422ba5d0cfdd23305d35935378687", "2b72e2fb08d2078fc29365fdcb60ff7c",
    "e6977089129d517cd55f12b7046df58b", "0d743a09f2ddb378034b8b6ab25e0090",
    "a09287de8e2ffac057835718b9ffcec0", "3643912c7caa796606944744da242295",
    "cb3606a659b6c608f390820e97003997", "22270821dfe7036d49780929611e95e0",
    "d18d0de72de71c90c16f42661cd18e23", "8782bd125781f9cd7ef1141b91c0005a",
    "ecdba07c92497f25bbdd1355956c2b22", "22fd776a213db9af6b119610a42fd3b0",
    "9dbf48d6c962e5aaab39a7bd1e29fd7f", "fc57682c360ea21412549246e3802ff5",
    "32a4eb499e68923de9ddf771ea5f578a", "916e767858f5c53c033f010cf32ed871",
    "bfd767fd02e24a98e59066445c98c8d6", "86fddd72b8edf164ea9763131d9e0f70",
    "0056f0092391020debafd60b8f302a4a", "687814d25915e718b7cedefe53fa3b48",
    "e0616f59a349899b2573b780e6673abb", "22764eaf864d0a4eb4f4f87c0a7bc256",
    "99dfebf01c4a968ea1f65d65fa42fef4", "419d118bb39ae74e3f2c5734b32eb182",
    "1c42e41009123a692ae1459e12161941", "2b2f1dc94e15e0b1bac8215878ccc945",
    "7b16b831f69c06a47c5470d2f8b888b8", "8a6443c483bf89fe7c43e6c33f519b08",
    "719cae69dce379727fb3ec8b4083a0b6", "705474225c13f9683560e0bcb26441b6",
    "8f94af24e89f38392e29b2ffd8c640ec", "60cc2d0e9ca7667dd555b091905caaa4",
    "dc10bcdff91d047649374ed1bfbfc9f3", "2463a1c4408a0ea68311a8da5569f8fe",
    "8cbe72a57cd822be3d2a69ef5ae9a986", "9aac1ff35b3f130635c04c221b2b141f",
    "db08a93d11f1f5ebf800871353a4c834", "603b59625e22d7253e647b9c3a6ca5d3",
    "d9554079feb2e5e14e83d1ee54ddf90f", "c003c37c15918b7dff50465bd465dd30",
    "bf3139c921cb8b8765bbcdb9214b99ff", "f3091b7437a5819a7707d30389ce2d39",
    "e91c4332bd93988614477a787c3d21ed", "a79692923c9ed93ee73847efe94cc834",
    "721a7140fa18a21c790eb1df867aa87b", "1c7a285c03d8f3e3cffe9846d6199ebc",
    "4934d00dc755e81e87b00b8e91f7ce1f", "bf2db1ecdaa423b48fa031c15a03a456",
    "c95d7bbbd14af2bc036dddab97e29cbc", "80863ddf9e945642b150e5b5cce34faf",
    "13fd05cdbf58ce27228f9a4cd7918fed", "002e21f4198fe8d66319b988d74bf58a",
    "93af71d26064d13b2030e770c9b88887", "8ff4692fdf8be6904bab915a6b7436ea",
    "8ba360af5cbe230bf95128ee10f40878", "5b0e569f4ef1eeb4a57482eac5a6a013",
    "91a471c763998fdef8bbb3d67519bc78", "5afb880cd6f243c9165ef828ea5b4d22",
    "d16efbf19ec4bb87cfa1d90be444397a", "aa186e06d3e116e99a4977d7b5992c32",
    "43105bcade670181bcf47b2754ccf2fc", "51a38008215050df8e57bac099f00728",
    "60845444c9f5ef18bf1106a071ba327f", "1d0c9caae7026a0c033914c094cc0ac5",
    "dbd938481e081c42feedde17da1a64ad", "5f0de01c0f84dee8faadd64f4d212eb8",
    "d376d796283e2441ae0c625c8ae6aad4", "bda7354dc686aad238e154d908218ed2",
    "ab07edb7dba7b4f360925ee417e576f8", "537821384bcc8a47f61616cd3dd2d1a4",
    "e8900eef178c21878fb2be7eadfbfd14", "1afd277dcdd79952ba1654c2a64d33a8",
    "8121c38912ea4547f06f7b57a522cd67", "3b52348220c2540751f181012853d6c3",
    "04d4f4e9190ff97720e8a5394ab81c63", "f9548cf5249c3023499d4fd846e9035f",
    "7631c5862cc01a6a290b28d33c1e8d09", "b7c27edc1ea7296f25afb0231965b2f7",
    "ccce6240fcd37e44f2c6991a270d70ef", "42c527cdd1b0fc25d5b7e2b811741cdd",
    "92f06e2053c46584faa1fe5e7321165f", "811ef3a293f762236380f63d696d1966",
    "34bae031da9d9dd5121a49cae8882e42", "72f57428316c1caaf23c435d871ed554",
    "1d0ec7779a2d786b7e93808dbc03d3d6", "9e61be6dfa1b61cb3fa52a4823858536",
    "e29375de2782283ccf4c60b22062810f", "7d15d9eb1cde69ccb0a36d6d099dcc38",
    "24a8b70e9df2183cd484bbea92ee2ce7", "5aaa801fd69c222b24eef4067b4d0f82",
    "157ad1ab11f63e41024595cb845bbaab", "b8e1f43adaaab8adb1d6d57c0bcc1859",
    "a9b3ba4536f96e5223f0ef14d6d2516c", "7d57c02997c962d635de8bbdcd2b0983",
    "27368951540962b968916adf6223789f", "c24eb8269f334dce7e6c175a60a6c461",
    "9abd48c003e3c21d9254f8b232006553", "3703139d8333bc086d6799d3f1dad5d8",
    "2c96fcb69e0705c5847a391b0ec95175", "117eb7c934b881b39a9500d6c8b92ab4",
    "66fc108aa00a4a0f816ad045ade22580", "2a14f5094d7c38b21e2464e34846309c",
    "fd5093c49d853a120d13d3a8fa5328a8", "06953e40a938452c4383ba0080e82f85",
    "285577a97c621e6851301cbb4445527a", "025ed4afda9519e71237255ffa4d6d97",
    "23ee8e5bb7891ae9b80f029330709cbd", "00b125e0ede8c47d471bb7d323142010",
    "93746ec8a6c40eaf3a9e3235c15ea67d", "b3ce112f8521cf77496991bd526cfec5",
    "9196e7cae9ea3927a4553e3ae6b0401c", "e7bad25778624fb734f433aead23b2d6",
    "0180136ccb7f1677feac159f9a8c635f", "b8029cf8a8b3b2f5c0637663fe63116b",
    "45056555d43365013e117384d07f2edf", "97eca456d3de570c41bdb8d3387230c2",
    "3e129fa770d7f14343077fc44df74dd6", "1644f39b46e4e296452be89f2c956ba2",
    "61c95cb8d76cadffe9720e43399fa1b0", "fabe3ceb573b35bc101aeace7535ce7e",
    "dba258f03dc5a5082e30bd100d9151f5", "40dbca99b27415fb4701d83aeadfef9e",
    "bd859804ddd4e43a10315b54af175520", "7f0dfa2c7c3b932e3f6e3e3935ddf899",
    "1cedabfab0faca94ecdaa020b792ad4f", "6005223e5a9218b3200abeb5a35edb01",
    "ca4ac7ac0dffaacfd871a494604252c7", "3732483b46d8e3333fd5ff95b24ade8a",
    "656e505e8fc6d88648b3a9940f883e5f", "6f3277b73fec88af32acceffa52e238b",
    "2530b5c14adb7d7d46f66e1bc37146f6", "baecbee8f0f70be5cc1958a75af03b2d",
    "63ccb5347b55329f544de68e7f1830ca", "7368ce05bed2afc7e1163cde9d4063af",
    "40094d0d3aa64cd5e21e1f1c6668b734", "4acd2e80302eb1dfa69b17de65bd4de2",
    "13c74e5c2decda022397864bf2bb77b4", "2d5389a2d7b463b449bc626ee9753a93",
    "f8eda524aa577fa54c991589c4bd73b8", "5ba34b35b8b802038ab949bdbf6edae2",
    "5a7ad4dd13fa44a63c42737d89f5e014", "305613f3edfbac1f7d7af51549f8d7cf",
    "dc130c40c2207a8c3ac43e15498c7935", "c8b76ad7bbb9da9307fa97199fe7e589",
    "55180328e71aa62a6ca3bf394d8a1c99", "8ed453f4c669c4531e28b50b271024a9",
    "817f23ab3176199292c42c3c3b6a639a", "b372b739bd47b6b6c81d5a262338b42e",
    "d0bb29709fe1e65ed67d1a31587b265d", "53e4d3235fb5b4c91cca865096f997b0",
    "2251197a52bea9cc762cdf025afce414", "0667def31e60adfbdb89d88f6eadf8d7",
    "4024f235e74f7821058b2be5fc31e989", "2206eccef86e64efb025b9b0070f51b4",
    "46992561b4993f661a034ca7c2611022", "54c19a40ae964bef57aff6bbc03d6e3b",
    "0d6c44bf283b7100afbfe8980768e4f7", "f29805196610a33545f11c7788544d03",
    "4b1f3923426d8f55660634892a339d2d", "4a1d914cc537d268f1714e23e006e3d4",
    "4559b787c2f8468bd3a6fc269a2b4052", "480d7dbc7c5c198b2fab714e44990a57",
    "7f60e1baa9ba7866e5677de15f9b1232", "5da6809e6f8528da82e499a9b6b682aa",
    "4a76645e4020315a5a7cdbbe58e7b27a", "4589921ba2c528736e558873d83e89ce",
    "d36d9b9707fa84d157f3b154403db20d", "d502431ecf2ed2bf1144efaa7ca94207",
    "f06c5f882c098a7db099f0539898983b", "3f646eefef8faf318b36a4ba00953b7c",
    "008fab583f9f069982e00fc783974234",
};

// Rebuilds the byte stream behind kStreamDigests with a linear congruential generator. It starts
// from the same seed on each call, so stream(n) is a prefix of any longer stream. The seed, the
// multiplier, the increment and the shift are all tied to the table: changing one of them
// invalidates every digest except the one for length 0.
std::string stream(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // The arithmetic wraps modulo 2^32, which is well defined for unsigned values. The first
        // step turns 12345 into 3554416254 (0xD3DC167E), so the first byte is 0xD3.
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a short
        // period.
        s += static_cast<char>(x >> 24);
    }
    return s;
}

// For each length, hashes the same prefix in one call and again through init, update and final,
// and holds both to the same table entry. A fault in the block transform breaks both checks,
// whereas a fault in the buffering between updates breaks the second one alone.
TEST(SecurityMD5, CoreOnEveryLengthTo300InOneAndManyPieces)
{
    const std::string all = stream(300);
    // The range takes in the lengths where padding changes shape: 55 bytes still fit one block
    // with their nine bytes of padding, 56 spill into a second, and 64 fill a block exactly. The
    // upper bound must stay at the last index of the 301-entry table.
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(md5Hex(all.substr(0, n)), kStreamDigests[n]);
        // The same bytes fed in uneven pieces (crossing block edges anywhere).
        vy::Md5 ctx;
        // A new context is set up for every length, so nothing carries over from the previous
        // digest.
        vy::md5Init(ctx);
        // Piece sizes run 1, 4, 13, 40, 50, 9, 28 and so on. The pieces start at 0, 1, 5, 18 and
        // 58, so the fifth covers bytes 58 to 107 and crosses the block edge at 64. The remainder
        // plus one keeps step between 1 and 71, so the loop always advances, and the minimum cuts
        // the last piece to what is left. For n = 0 no update happens at all, and final must cope
        // with a context that is only initialized.
        for (size_t pos = 0, step = 1; pos < n; pos += step, step = step * 3 % 71 + 1)
            vy::md5Update(ctx, all.data() + pos, std::min(step, n - pos));
        uint8_t d[16];
        vy::md5Final(ctx, d);
        EXPECT_EQ(hex(d), kStreamDigests[n]);
    }
}

// ---------------------------------------------------------------- the digests

// The build's settings, which the tests see as the library does.
const uint32_t kV11[4] = {VY_MD5_V11_A, VY_MD5_V11_B, VY_MD5_V11_C, VY_MD5_V11_D};
// True only if the fixed text and all four starting words have the values for which the known
// answers were computed. A build that changes any of them skips those answers instead of failing
// them. kV11 is defined above this line because the expression reads it.
const bool kDefaultSettings = strcmp(VY_MD5_FIXED_TEXT, "q7x2m") == 0 && kV11[0] == 0x5B7C1D2Eu &&
                              kV11[1] == 0x9A3F6B04u && kV11[2] == 0xC81E57D9u &&
                              kV11[3] == 0x2D64A0F3u;

// Calls the eight-character digest and returns exactly those eight bytes. The text goes in through
// c_str(), so anything after an embedded '\0' would be ignored.
std::string encrypt8B(const std::string &text)
{
    // Eight bytes for the result and a ninth as a guard, which is checked after the call.
    char out[9];
    memset(out, '#', sizeof out);
    EXPECT_EQ(VerIdAzav_SecurityMD5_encrypt8B(out, text.c_str()), 0);
    EXPECT_EQ(out[8], '#'); // no terminator
    return std::string(out, 8);
}

// These answers are not guarded by kDefaultSettings, so the eight-character digest has to stay
// independent of the fixed text and the V11 starting words.
TEST(SecurityMD5, Encrypt8B)
{
    EXPECT_EQ(encrypt8B("abc"), "LkM7s2Ht");
    // An empty text is valid input and yields a full result, unlike a null text, which leaves the
    // output untouched.
    EXPECT_EQ(encrypt8B(""), "tlJwpbo6"); // from the digest of zero bytes
    EXPECT_EQ(encrypt8B("message digest"), "kixemYdv");
    // The text ends at its terminator.
    char out[8];
    // The literal holds seven characters, but the function receives only a pointer and must stop
    // after "abc".
    VerIdAzav_SecurityMD5_encrypt8B(out, "abc\0def");
    EXPECT_EQ(std::string(out, 8), "LkM7s2Ht");
}

// Returns the whole 40-byte buffer rather than the digest alone, so callers can check the digits,
// the terminator and the untouched rest in one comparison. Callers that want only the digits have
// to cut the string themselves.
std::string v11(const std::string &text, int32_t form)
{
    char out[40];
    memset(out, '#', sizeof out);
    // The status is 0 for unknown forms as well, so the buffer is the only evidence of whether
    // anything was written.
    EXPECT_EQ(VerIdAzav_SecurityMD5_encryptV11(out, text.c_str(), form), 0);
    return std::string(out, sizeof out);
}

std::string upper(std::string s)
{
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Bit 0 of the form selects upper case, and forms 2 and 3 give all 32 digits where 0 and 1 give
// the middle 16. Each expected string is 40 bytes long, to match what v11 returns.
TEST(SecurityMD5, EncryptV11Forms)
{
    for (const std::string text : {"", "abc", "The quick brown fox jumps over the lazy dog"}) {
        SCOPED_TRACE(text);
        // The reference comes from the core with the configured starting words, so this test
        // follows the build settings and needs no skip.
        const std::string full = md5Hex(text, kV11);
        const std::string f0 = v11(text, 0), f1 = v11(text, 1), f2 = v11(text, 2),
                          f3 = v11(text, 3);
        // Digits, terminator, the rest untouched.
        EXPECT_EQ(f2, full + '\0' + std::string(7, '#'));
        // The sizes add up to the buffer: 32 digits, one terminator and 7 fill bytes make 40.
        // Appending '\0' as a char keeps it in the string, where a literal "\0" would append
        // nothing.
        EXPECT_EQ(f3, upper(full) + '\0' + std::string(7, '#'));
        // Digits 8 to 23 are bytes 4 to 11 of the digest. Here 16 digits, one terminator and 23
        // fill bytes make 40, so a full digest written and then cut short by a terminator would be
        // noticed.
        EXPECT_EQ(f0, full.substr(8, 16) + '\0' + std::string(23, '#'));
        EXPECT_EQ(f1, upper(full.substr(8, 16)) + '\0' + std::string(23, '#'));
        // Would fail if the starting words were ignored, and also in a build that configured the
        // standard ones.
        EXPECT_NE(full, md5Hex(text)); // not the RFC chaining values
        // Forms just above, below and far outside the range 0 to 3 must not write even a
        // terminator.
        for (int32_t form : {4, -1, 1000})
            EXPECT_EQ(v11(text, form), std::string(40, '#')) << form;
    }
}

// Wraps the three-text digest, which takes its output last, whereas the other two functions take
// it first. The result is 15 characters without a terminator, so byte 16 of the buffer acts as the
// guard.
std::string encrypt3(const char *a, const char *b, const char *c)
{
    char out[16];
    memset(out, '#', sizeof out);
    EXPECT_EQ(VerIdAzav_SecurityMD5_encrypt(a, b, c, out), 0);
    EXPECT_EQ(out[15], '#'); // no terminator
    return std::string(out, 15);
}

// Rebuilds the digest step by step from the core, then changes one argument at a time to show that
// each one reaches the result.
TEST(SecurityMD5, EncryptThreeTexts)
{
    // As composed from the core: fixed text after the first, zero bytes, D1 + third + D2.
    const std::string d1 = md5Hex(std::string("device") + VY_MD5_FIXED_TEXT + '\0');
    // The terminator is part of the hashed data: "serial" goes in as seven bytes. Dropping the
    // '\0' would give a different digest.
    const std::string d2 = md5Hex(std::string("serial") + '\0');
    // The two inner digests enter as lower-case hex text, not as raw bytes, with the third
    // argument between them. For "salt" that makes 32 + 4 + 32 + 1 = 69 bytes, which no longer fit
    // one MD5 block.
    const std::string d3 = md5Hex(d1 + "salt" + d2 + '\0');
    const std::string digest = encrypt3("device", "serial", "salt");
    // Of the 32 digits, 0 to 9 and 20 to 24 are kept, which gives the 15 characters; the others
    // are dropped.
    EXPECT_EQ(digest, d3.substr(0, 10) + d3.substr(20, 5));
    // A second call with the same texts must agree, so no state may survive from one call to the
    // next.
    EXPECT_EQ(encrypt3("device", "serial", "salt"), digest);
    // Each text matters.
    EXPECT_NE(encrypt3("devicf", "serial", "salt"), digest);
    EXPECT_NE(encrypt3("device", "serian", "salt"), digest);
    EXPECT_NE(encrypt3("device", "serial", "salu"), digest);
    // Swapping the first two texts has to matter: only the first is followed by the fixed text,
    // and their digests stand on different sides of the third.
    EXPECT_NE(encrypt3("serial", "device", "salt"), digest);
}

// Outputs of the default settings, computed with an independent implementation: they must not
// change from one version of the library to the next.
TEST(SecurityMD5, DefaultSettingsKnownAnswers)
{
    // The skip also leaves the test body, so none of the comparisons below run under other
    // settings.
    if (!kDefaultSettings)
        GTEST_SKIP() << "known answers hold for the default digest settings only";
    // Takes the 32 digits and leaves out the terminator and the fill bytes that v11 also returns.
    EXPECT_EQ(v11("", 2).substr(0, 32), "796d627d13508e2a727d2f35d8965fa7");
    EXPECT_EQ(v11("abc", 2).substr(0, 32), "81131896c0cb518f2f3921eaf3e06d81");
    EXPECT_EQ(v11("The quick brown fox jumps over the lazy dog", 3).substr(0, 32),
              "68D8F6A8E8C5A52E7C517D83F038CCCB");
    EXPECT_EQ(encrypt3("device", "serial", "salt"), "054394e94050d70");
    // Three empty texts are accepted and produce a digest; only null pointers are refused.
    EXPECT_EQ(encrypt3("", "", ""), "e84bb9ec9f793b1");
}

// Covers how the functions treat null pointers. The three-text function names the offending
// parameter in the error output, the other two stay silent, and all of them return 0, so a caller
// cannot detect the refusal from the status.
TEST(SecurityMD5, EncryptNullArgumentsLogAndWriteNothing)
{
    const char *t = "x";
    // One call and the message it must log. The flag out says whether a real buffer or a null
    // pointer is passed. In the first row everything is null and only parameter 1 is reported,
    // which fixes the order of the checks and the stop at the first failure.
    struct Case {
        const char *a, *b, *c;
        bool out;
        const char *message;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, "\r\n Para 1 error \r\n"},
        {t, nullptr, t, true, "\r\n Para 2 error \r\n"},
        {t, t, nullptr, true, "\r\n Para 3 error \r\n"},
        {t, t, t, false, "\r\n Para 4 error \r\n"},
    };
    for (const Case &k : cases) {
        // Skips the leading "\r\n" of the message so that the trace stays on one line.
        SCOPED_TRACE(k.message + 2);
        char out[16];
        memset(out, '#', sizeof out);
        // Starts at a value the function is not expected to return, so the check for 0 proves that
        // the call ran and assigned its result.
        int32_t rc = -2;
        auto c = capture(
            [&] { rc = VerIdAzav_SecurityMD5_encrypt(k.a, k.b, k.c, k.out ? out : nullptr); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_SecurityMD5_encrypt", k.message));
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(std::string(out, 16), std::string(16, '#'));
    }
    // The other two write nothing for a null text or output, and log nothing.
    char out[40];
    memset(out, '#', sizeof out);
    // All four calls share one capture and one buffer, so the two checks after it cover them
    // together.
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_SecurityMD5_encrypt8B(out, nullptr), 0);
        EXPECT_EQ(VerIdAzav_SecurityMD5_encrypt8B(nullptr, "abc"), 0);
        EXPECT_EQ(VerIdAzav_SecurityMD5_encryptV11(out, nullptr, 2), 0);
        EXPECT_EQ(VerIdAzav_SecurityMD5_encryptV11(nullptr, "abc", 2), 0);
    });
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(std::string(out, 40), std::string(40, '#'));
}

// Looks for shared state inside the digest functions: four threads make the same calls 300 times
// each, and any static buffer or context would sooner or later corrupt a result.
TEST(SecurityMD5Concurrent, ThreadsAgree)
{
    // The expected values are computed before any thread starts, so they come from undisturbed
    // calls.
    const std::string v11Expected = v11("concurrent", 3);
    const std::string b8Expected = encrypt8B("concurrent");
    const std::string threeExpected = encrypt3("a", "b", "c");
    // Each thread adds only to its own element and the main thread reads them after the join, so
    // no lock is needed.
    int wrong[4] = {0};
    Workers workers;
    for (int t = 0; t < 4; ++t)
        workers.start([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Only the V11 result is terminated. The other two buffers hold exactly 8 and 15
                // bytes, and their strings must be built with an explicit length.
                char out[40] = {0}, b8[8], three[15];
                VerIdAzav_SecurityMD5_encryptV11(out, "concurrent", 3);
                VerIdAzav_SecurityMD5_encrypt8B(b8, "concurrent");
                VerIdAzav_SecurityMD5_encrypt("a", "b", "c", three);
                // v11Expected holds 40 bytes including fill, so c_str() is used to compare just
                // the 32 digits before the terminator; comparing the whole string would never
                // match. The condition adds at most 1 per round, however many of the three results
                // differ.
                wrong[t] += std::string(out) != v11Expected.c_str() ||
                            std::string(b8, 8) != b8Expected ||
                            std::string(three, 15) != threeExpected;
            }
        });
    // The counters may be read only after this point, when all workers have finished.
    workers.join();
    for (int w : wrong)
        EXPECT_EQ(w, 0);
}

} // namespace security_md5_test
