/*
 * Checks the JSON line that RecordWriter makes of a reading, and the file it writes such lines to.
 * SampleReading supplies a fixed reading with a signal strength, a temperature and a tap event.
 * Two tests pass it, one after changing it, straight to Format and examine the text; the third
 * writes it twice through a RecordWriter and reads the temporary file back.
 */
#include "parent_device_sim/record_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

Reading SampleReading() {
  Reading reading;
  reading.child_number = 3;
  reading.node_id = 103;
  reading.serial_number = "SIMCHILD000003";
  reading.timestamp = 1700000000;
  reading.registers.push_back(EncodeRssi(-60));
  // 21.5 degrees is 2752 steps of 1/128 degree, 0x0AC0, which the expected line shows low byte
  // first as C00A.
  reading.registers.push_back(EncodeTmp117(21.5));
  reading.registers.push_back(EncodeAdxl343Event(1));
  return reading;
}

TEST(RecordWriterTest, ALineNamesTheChildTheRawRegistersAndTheIntendedValues) {
  const std::string line = RecordWriter::Format(SampleReading(), 1700000001.25, 2, true);
  EXPECT_EQ(line,
            "{\"time\":1700000001.25,\"child\":3,\"serial\":\"SIMCHILD000003\",\"node_id\":103,"
            "\"timestamp\":1700000000,\"offline\":false,\"parts\":2,\"acknowledged\":true,"
            "\"values\":["
            "{\"sensor\":\"child-device\",\"sensor_id\":0,\"register_id\":0,\"event\":255,"
            "\"register\":\"C4\",\"type\":\"rssi\",\"value\":-60},"
            "{\"sensor\":\"tmp117\",\"sensor_id\":5,\"register_id\":5,\"event\":0,"
            "\"register\":\"C00A\",\"type\":\"temperature-value\",\"value\":21.5}],"
            "\"events\":["
            "{\"sensor\":\"adxl343\",\"sensor_id\":1,\"register_id\":1,\"event\":1,"
            "\"register\":\"\",\"type\":\"single-tap-event\",\"value\":null}]}");
}

TEST(RecordWriterTest, ValuesReadBackExactlyAndOfflineReadingsAreMarked) {
  Reading reading = SampleReading();
  reading.offline = true;
  reading.registers = {EncodeSi7021(21.37, 45.2)};
  const std::string line = RecordWriter::Format(reading, 1.0, 1, false);
  EXPECT_NE(line.find("\"offline\":true"), std::string::npos);
  EXPECT_NE(line.find("\"acknowledged\":false"), std::string::npos);
  const double temperature = reading.registers[0].values[0].value;
  // The 8 skips the length of the marker. Its closing quote keeps it from matching the earlier
  // "values" key, so the number found is the first value, the temperature.
  const std::size_t at = line.find("\"value\":") + 8;
  EXPECT_EQ(std::strtod(line.c_str() + at, nullptr), temperature);
}

TEST(RecordWriterTest, WritesOneLinePerReadingAndTruncatesAnOldFile) {
  char pattern[] = "/tmp/tessaro-record-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // If the writer appended, this would be a third line and would fail the brace checks.
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  close(fd);
  {
    // The inner scope destroys the writer before the file is read back.
    RecordWriter writer(pattern);
    writer.Write(SampleReading(), 1.0, 1, true);
    writer.Write(SampleReading(), 2.0, 1, true);
  }
  std::ifstream file(pattern);
  std::string line;
  int lines = 0;
  while (std::getline(file, line)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    ++lines;
  }
  EXPECT_EQ(lines, 2);
  unlink(pattern);
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
