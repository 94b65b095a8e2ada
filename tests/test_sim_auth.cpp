#include "test_sim_fixture.h"

#include <algorithm>
#include <openssl/evp.h>

namespace palisade::sim {
namespace {

using testing_sim::SimBenchTest;

using Bytes = std::vector<std::uint8_t>;

// SHA-1 straight from libcrypto's EVP interface, kept apart from the bench's own code path.
Bytes referenceSha1(const Bytes& input) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    EVP_DigestUpdate(context, input.data(), input.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    digest.resize(length);
    return digest;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The message as hashed: the byte for address 0x13 first.
Bytes hashOrder(const Bytes& byAddress) {
    return {byAddress.rbegin(), byAddress.rend()};
}

// What the digest bytes at addresses 0x00..0x13 must be for key K and message M (by address).
Bytes expectedDigest(const Bytes& key, const Bytes& message) {
    const Bytes h1 = referenceSha1(concat(key, hashOrder(message)));
    const Bytes h2 = referenceSha1(concat(key, h1));
    Bytes byAddress(20);
    for (std::size_t a = 0; a < 20; ++a) {
        byAddress[a] = h2[19 - a];
    }
    return byAddress;
}

Bytes keyHalf(const Bytes& message) {
    const Bytes hash = referenceSha1(hashOrder(message));
    return {hash.begin() + 12, hash.end()};
}

Bytes sequence(std::uint8_t first, std::uint8_t step) {
    Bytes bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + step * i);
    }
    return bytes;
}

class SimAuth : public SimBenchTest {
protected:
    // The Write Message transaction; fails the test on a CRC or echo the tool would reject.
    void writeMessage(const Bytes& message) {
        bus.ShortSelection(deviceState);
        write({0x22, 0x00, 0x00, message[0]});
        ASSERT_EQ(read(), crcOf({0x22, 0x00, 0x00, message[0]}));
        ASSERT_EQ(read(), message[0]);
        for (int a = 1; a < 20; ++a) {
            const int value = message[static_cast<std::size_t>(a)];
            bus.WriteByte(value);
            ASSERT_EQ(read(), crcOf({a, value})) << "address " << a;
            ASSERT_EQ(read(), value) << "address " << a;
        }
        EXPECT_EQ(read(), 0xFF);
    }
    // Write Control; returns the CRC and the CONTROL byte the device sent back.
    std::pair<int, int> writeControl(int value) {
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, value});
        const int crc = read();
        return {crc, read()};
    }
    // Read Control; returns the CONTROL byte after checking both CRCs.
    int readControl() {
        bus.FullSelection(deviceState);
        write({0x88, 0x00, 0x00});
        EXPECT_EQ(read(), 0x47);
        const int value = read();
        EXPECT_EQ(read(), crcOf({value}));
        return value;
    }
    Bytes readDigest() {
        bus.FullSelection(deviceState);
        write({0xDD, 0x00, 0x00});
        EXPECT_EQ(read(), 0x09);
        Bytes digest;
        for (const int b : read(20)) {
            digest.push_back(static_cast<std::uint8_t>(b));
        }
        EXPECT_EQ(read(), crcOf(std::vector<int>(digest.begin(), digest.end())));
        return digest;
    }
    void programKey(int progBit) {
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, progBit});
        bus.ProgramPulse();
        EXPECT_EQ(read(), crcOf({0x77, 0x00, 0x00, progBit}));
    }
    Bytes key() { return {device().memory().key.begin(), device().memory().key.end()}; }
};

TEST_F(SimAuth, ControlShowsPorAfterPowerUpAndAnyWriteClearsItWithoutKeepingCommandBits) {
    EXPECT_EQ(readControl(), kControlPor);
    EXPECT_EQ(readControl(), kControlPor) << "a read changes nothing";
    // Reserved bits and CLEAR are not kept either.
    const auto [crc, value] = writeControl(0x28 | kControlClear);
    EXPECT_EQ(crc, crcOf({0x77, 0x00, 0x00, 0x38}));
    EXPECT_EQ(value, 0x00);
    EXPECT_EQ(readControl(), 0x00);
    bus.BusReset(); // a reset is not a power-up
    EXPECT_EQ(readControl(), 0x00);
}

TEST_F(SimAuth, DoneComesTheConfiguredTimeAfterAuthAndAControlWriteClearsIt) {
    for (const double seconds : {0.002, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "auth time " << seconds);
        device().setAuthSeconds(seconds);
        const auto [crc, value] = writeControl(kControlAuth);
        EXPECT_EQ(crc, crcOf({0x77, 0x00, 0x00, 0x01}));
        EXPECT_EQ(value, 0x00) << "no bench time has passed";
        clock.wait(seconds * 0.99);
        bus.BusReset();
        write({0xCC, 0x88, 0x00, 0x00});
        read();
        EXPECT_EQ(read() & kControlDone, 0);
        clock.wait(seconds * 0.02);
        EXPECT_EQ(readControl(), kControlDone);
        // The toggles of the page write 0x00: DONE goes, the finished digest stays.
        const Bytes digest = readDigest();
        writeControl(0x00);
        EXPECT_EQ(readControl(), 0x00);
        EXPECT_EQ(readDigest(), digest);
    }
}

TEST_F(SimAuth, DigestMatchesAnIndependentComputationOverKeyAndMessage) {
    const Bytes key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::copy(key.begin(), key.end(), device().memory().key.begin());
    const Bytes message = sequence(0x10, 7);
    writeMessage(message);
    EXPECT_EQ(Bytes(device().message().begin(), device().message().end()), message);
    writeControl(kControlAuth);
    int control = 0;
    for (int poll = 0; poll < 10 && (control & kControlDone) == 0; ++poll) {
        control = readControl();
    }
    ASSERT_EQ(control, kControlDone);
    EXPECT_EQ(readDigest(), expectedDigest(key, message));
}

TEST_F(SimAuth, TheDigestUsesTheMessageAsItWasWhenAuthStarted) {
    const Bytes first = sequence(0x01, 1);
    writeMessage(first);
    writeControl(kControlAuth);
    writeMessage(sequence(0x80, 3));
    clock.wait(0.01);
    EXPECT_EQ(readDigest(), expectedDigest(Bytes(16, 0x00), first));
}

TEST_F(SimAuth, ClearEmptiesMessageAndDigestAndStopsAComputation) {
    writeMessage(sequence(0x01, 1));
    writeControl(kControlAuth);
    clock.wait(0.01);
    ASSERT_NE(readDigest(), Bytes(20, 0x00));
    writeControl(kControlAuth);
    writeControl(kControlClear);
    clock.wait(0.01);
    EXPECT_EQ(readControl(), 0x00);
    EXPECT_EQ(readDigest(), Bytes(20, 0x00));
    EXPECT_EQ(Bytes(device().message().begin(), device().message().end()), Bytes(20, 0x00));
}

TEST_F(SimAuth, WriteMessageFromAnInnerAddressFillsUpToTheLastAndThenIdles) {
    bus.ShortSelection(deviceState);
    write({0x22, 0x12, 0x00, 0xAB});
    EXPECT_EQ(read(), crcOf({0x22, 0x12, 0x00, 0xAB}));
    EXPECT_EQ(read(), 0xAB);
    bus.WriteByte(0xCD);
    EXPECT_EQ(read(), crcOf({0x13, 0xCD}));
    EXPECT_EQ(read(), 0xCD);
    bus.WriteByte(0xEF);
    EXPECT_EQ(read(2), (std::vector<int>{0xFF, 0xFF}));
    EXPECT_EQ(device().message()[0x12], 0xAB);
    EXPECT_EQ(device().message()[0x13], 0xCD);
    EXPECT_EQ(device().message()[0x00], 0x00);
}

TEST_F(SimAuth, KeyHalvesComeFromTheMessageHashAndThenAuthenticate) {
    const Bytes message1 = sequence(0x21, 5);
    const Bytes message2 = sequence(0xF0, 3);
    // The tool's "Generate": lower half from message 1 with PROGK0, upper from message 2 with PROGK1.
    writeMessage(message1);
    programKey(kControlProgK0);
    const Bytes lower = keyHalf(message1);
    EXPECT_EQ(key(), concat(Bytes(8, 0x00), lower));
    writeMessage(message2);
    programKey(kControlProgK1);
    const Bytes upper = keyHalf(message2);
    EXPECT_EQ(key(), concat(upper, lower));

    const Bytes challenge = sequence(0x55, 11);
    writeMessage(challenge);
    writeControl(kControlAuth);
    clock.wait(0.002);
    EXPECT_EQ(readDigest(), expectedDigest(concat(upper, lower), challenge));
}

TEST_F(SimAuth, KeyProgrammingNeedsAGoodPulseRightAfterTheControlByte) {
    writeMessage(sequence(0x21, 5));
    {
        SCOPED_TRACE("short pulse");
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, kControlProgK0});
        pulse(0.05);
    }
    {
        SCOPED_TRACE("pulse after the CRC read");
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, kControlProgK1});
        read();
        bus.ProgramPulse();
    }
    {
        SCOPED_TRACE("no key bit");
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, 0x00});
        bus.ProgramPulse();
    }
    EXPECT_EQ(key(), Bytes(16, 0x00));
    {
        SCOPED_TRACE("the tool's PROGK1 button: voltage on at once, no CRC read");
        bus.ShortSelection(deviceState);
        write({0x77, 0x00, 0x00, kControlProgK1});
        bus.AdapterPulse(1);
        bus.Delay(0.07f);
        bus.AdapterPulse(0);
    }
    EXPECT_EQ(key(), concat(keyHalf(sequence(0x21, 5)), Bytes(8, 0x00)));
}

TEST_F(SimAuth, AKeyBitWrittenUnderTheProgrammingVoltageArmsNothing) {
    writeMessage(sequence(0x21, 5));
    bus.ShortSelection(deviceState);
    bus.AdapterPulse(1);
    write({0x77, 0x00, 0x00, kControlProgK0});
    bus.Delay(0.07f);
    bus.AdapterPulse(0);
    EXPECT_EQ(key(), Bytes(16, 0x00));
    EXPECT_EQ(device().control() & kControlPor, kControlPor); // the control write never arrived
}

} // namespace
} // namespace palisade::sim
