<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>torvex</name>
    <message>
        <source>使能固件更新</source>
        <translation>Enable firmware update</translation>
    </message>
    <message>
        <source>启动固件更新</source>
        <translation>Start firmware update</translation>
    </message>
    <message>
        <source>打印开关</source>
        <translation>Print enable</translation>
    </message>
    <message>
        <source>OCP调节</source>
        <translation>OCP adjust</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>C口MOS选择（不选为PMOS，选中为NMOS）</source>
        <translation>Type-C port MOS (unchecked: PMOS, checked: NMOS)</translation>
    </message>
    <message>
        <source>线补</source>
        <translation>Cable compensation</translation>
    </message>
    <message>
        <source>不线补</source>
        <translation>None</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hint</translation>
    </message>
    <message>
        <source>只能输入4位校验码</source>
        <translation>The checksum has 4 digits only</translation>
    </message>
    <message>
        <source>输入应在0~9或A~F之间</source>
        <translation>Enter 0~9 or A~F</translation>
    </message>
    <message>
        <source>输入应在0~9之间</source>
        <translation>Enter 0~9</translation>
    </message>
    <message>
        <source>取值范围应在0~65535</source>
        <translation>The value must be within 0~65535</translation>
    </message>
    <message>
        <source>出厂信息</source>
        <translation>Factory information</translation>
    </message>
    <message>
        <source>起始地址</source>
        <translation>Start address</translation>
    </message>
    <message>
        <source>擦除配置</source>
        <translation>Erase options</translation>
    </message>
    <message>
        <source>CHIP:%1 校准信息</source>
        <translation>CHIP:%1 calibration</translation>
    </message>
    <message>
        <source>烧录器连接</source>
        <translation>Connect programmer</translation>
    </message>
    <message>
        <source>烧录</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>复位</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>频率</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <source>4.5v电压</source>
        <translation>4.5v voltage</translation>
    </message>
    <message>
        <source>批号(4Byte)</source>
        <translation>Lot number (4Byte)</translation>
    </message>
    <message>
        <source>增量(4Byte)</source>
        <translation>Increment (4Byte)</translation>
    </message>
    <message>
        <source>烧录INIT</source>
        <translation>Program INIT</translation>
    </message>
    <message>
        <source>烧录BootLoader</source>
        <translation>Program BootLoader</translation>
    </message>
    <message>
        <source>烧录APP</source>
        <translation>Program APP</translation>
    </message>
    <message>
        <source>脱机烧录INIT</source>
        <translation>Offline download INIT</translation>
    </message>
    <message>
        <source>脱机烧录BootLoader</source>
        <translation>Offline download BootLoader</translation>
    </message>
    <message>
        <source>脱机烧录APP</source>
        <translation>Offline download APP</translation>
    </message>
    <message>
        <source>脱机烧录</source>
        <translation>Offline download</translation>
    </message>
    <message>
        <source>检测</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>校验码</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <source>固件版本号</source>
        <translation>Firmware version</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>芯片VDD电压</source>
        <translation>Chip VDD voltage</translation>
    </message>
    <message>
        <source>芯片型号</source>
        <translation>Chip model</translation>
    </message>
    <message>
        <source>检测固件版本号</source>
        <translation>Check firmware version</translation>
    </message>
    <message>
        <source>检测固件日期</source>
        <translation>Check firmware date</translation>
    </message>
    <message>
        <source>检测电压(范围:3000~5500mv)</source>
        <translation>Check voltage (range: 3000~5500mv)</translation>
    </message>
    <message>
        <source>测试器固件</source>
        <translation>Tester firmware</translation>
    </message>
    <message>
        <source>将会更新固件,是否继续</source>
        <translation>The firmware will be updated. Continue?</translation>
    </message>
    <message>
        <source>读烧录错误类型统计数据</source>
        <translation>Read programming error statistics</translation>
    </message>
    <message>
        <source>测试固件</source>
        <translation>Test firmware</translation>
    </message>
    <message>
        <source>检空片固件</source>
        <translation>Blank check firmware</translation>
    </message>
    <message>
        <source>烧录固件</source>
        <translation>Programming firmware</translation>
    </message>
    <message>
        <source>EEPROM烧录</source>
        <translation>Program EEPROM</translation>
    </message>
    <message>
        <source>EE电压写入</source>
        <translation>Write EE voltage</translation>
    </message>
    <message>
        <source>读取EEPROM</source>
        <translation>Read EEPROM</translation>
    </message>
    <message>
        <source>设置EEPROM初始化电压</source>
        <translation>EEPROM initial voltage</translation>
    </message>
    <message>
        <source>电压乘以1000</source>
        <translation>Voltage x 1000</translation>
    </message>
    <message>
        <source>设置序号</source>
        <translation>Sequence number</translation>
    </message>
    <message>
        <source>烧录设置</source>
        <translation>Programming settings</translation>
    </message>
    <message>
        <source>选择烧录固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Clock频率</source>
        <translation>Clock frequency</translation>
    </message>
    <message>
        <source>校准设置</source>
        <translation>Calibration settings</translation>
    </message>
    <message>
        <source>强制校准</source>
        <translation>Force calibration</translation>
    </message>
    <message>
        <source>重新校准高速时钟</source>
        <translation>Recalibrate the high-speed clock</translation>
    </message>
    <message>
        <source>1.通过对话框打开需要脱机烧录的以.hex为结尾的MCU程序;<byte value="xd"/>
	2.请点击脱机烧录按钮，等待脱机烧录成功; <byte value="xd"/>
	3.可以脱机烧录了</source>
        <translation>1.Open the MCU program (.hex) to download for offline programming;<byte value="xd"/>
	2.Click the offline download button and wait until it succeeds; <byte value="xd"/>
	3.The programmer is ready to program offline</translation>
    </message>
    <message>
        <source>1.通过对话框打开需要更新以.bin为结尾的固件;<byte value="xd"/>
	2.请点击使能固件更新按钮，等待LCD显示Bootloader Run字符;<byte value="xd"/>
	3.请点击更新固件按钮，等待固件更新成功 </source>
        <translation>1.Open the programmer firmware (.bin) to update to;<byte value="xd"/>
	2.Click the enable update button and wait for &quot;Bootloader Run&quot; on the LCD;<byte value="xd"/>
	3.Click the update firmware button and wait until the update succeeds </translation>
    </message>
    <message>
        <source>TORVEX V0.015-10.28 Start<byte value="xd"/>
	1.确认电脑与烧录器通过USB线连接<byte value="xd"/>
	2.点击烧录器连接按键<byte value="xd"/>
	3.打开烧录文件<byte value="xd"/>
	4.选定校准频率值和UART工作波特率<byte value="xd"/>
	5.开始烧录<byte value="xd"/>
</source>
        <translation>TORVEX V0.015-10.28 Start<byte value="xd"/>
	1.Connect the programmer to the PC with a USB cable<byte value="xd"/>
	2.Click the connect button<byte value="xd"/>
	3.Open the firmware file<byte value="xd"/>
	4.Choose the calibration frequency and the UART baud rate<byte value="xd"/>
	5.Start programming<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>配置字</source>
        <translation>Fuses</translation>
    </message>
    <message>
        <source>固件更新</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>通用设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>出厂配置</source>
        <translation>Factory</translation>
    </message>
    <message>
        <source>配置字列表</source>
        <translation>IC options</translation>
    </message>
    <message>
        <source>QC首测</source>
        <translation>QC test</translation>
    </message>
    <message>
        <source>QC设置</source>
        <translation>QC setup</translation>
    </message>
    <message>
        <source>QCLog</source>
        <translation>QCLog</translation>
    </message>
    <message>
        <source>警告!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>生产记录: RecordsPath 中含有数据库密码，其他用户可以读到；请改用 ~/.pgpass、PGPASSFILE、服务文件或 PGPASSWORD 提供密码
</source>
        <translation>Production records: RecordsPath holds the database password, which other users can read; give the password in ~/.pgpass, PGPASSFILE, a service file or PGPASSWORD instead
</translation>
    </message>
    <message>
        <source>生产记录无法打开: %1
</source>
        <translation>Production records cannot be opened: %1
</translation>
    </message>
    <message>
        <source>生产记录: 上次运行有%1个芯片未完成，已标记为中断
</source>
        <translation>Production records: %1 chip(s) left unfinished by the last run, marked interrupted
</translation>
    </message>
    <message>
        <source>烧录文件地址</source>
        <translation>Firmware file</translation>
    </message>
    <message>
        <source>系统(S)</source>
        <translation>System</translation>
    </message>
    <message>
        <source>启用声音提示</source>
        <translation>Sound prompts</translation>
    </message>
    <message>
        <source>生产统计</source>
        <translation>Production statistics</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>自动检测</source>
        <translation>Auto detect</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>请选择.bin文件</source>
        <translation>Please choose a .bin file</translation>
    </message>
    <message>
        <source>请选择.hex文件</source>
        <translation>Please choose a .hex file</translation>
    </message>
    <message>
        <source>文件不存在: %1</source>
        <translation>File not found: %1</translation>
    </message>
    <message>
        <source>固件文件有%1条记录损坏(校验和错误、非十六进制字符、记录类型或地址无效):
</source>
        <translation>The firmware file has %1 damaged record(s) (bad checksum, non-hex character, invalid record type or address):
</translation>
    </message>
    <message>
        <source>
仍要按读到的内容烧录吗?</source>
        <translation>
Program the chip with what was read anyway?</translation>
    </message>
    <message>
        <source>固件文件有%1条记录损坏，烧录已取消!</source>
        <translation>The firmware file has %1 damaged record(s); programming cancelled!</translation>
    </message>
    <message>
        <source>生产记录无法写入(%1)，芯片未烧录!</source>
        <translation>Production record cannot be written (%1); the chip was not programmed!</translation>
    </message>
    <message>
        <source>生产记录无法写入(%1)，该芯片的结果未记录!</source>
        <translation>Production record cannot be written (%1); this chip&apos;s result is not recorded!</translation>
    </message>
    <message>
        <source>请在设置页面输入校验码</source>
        <translation>Enter the checksum on the QC setup page</translation>
    </message>
    <message>
        <source>请在设置页面输入固件版本号</source>
        <translation>Enter the firmware version on the QC setup page</translation>
    </message>
    <message>
        <source>今日</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>所选记录</source>
        <translation>Selected records</translation>
    </message>
    <message>
        <source>良率 (%)</source>
        <translation>Yield (%)</translation>
    </message>
    <message>
        <source>失败步骤</source>
        <translation>Failed steps</translation>
    </message>
    <message>
        <source>振荡器校准值分布</source>
        <translation>Oscillator trim codes</translation>
    </message>
    <message>
        <source>频率偏差分布 (%)</source>
        <translation>Frequency deviation (%)</translation>
    </message>
    <message>
        <source>(无记录)</source>
        <translation>(no records)</translation>
    </message>
    <message>
        <source>高速振荡器</source>
        <translation>Fast oscillator</translation>
    </message>
    <message>
        <source>低速振荡器</source>
        <translation>Slow oscillator</translation>
    </message>
    <message>
        <source>参考电压</source>
        <translation>Reference voltage</translation>
    </message>
    <message>
        <source>芯片:</source>
        <translation>Chip:</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>新批次</source>
        <translation>New batch</translation>
    </message>
    <message>
        <source>无法读取生产记录 %1: %2</source>
        <translation>Cannot read the production records %1: %2</translation>
    </message>
    <message>
        <source>记录: %1    本批开始: %2</source>
        <translation>Records: %1    Batch started: %2</translation>
    </message>
    <message>
        <source>本批</source>
        <translation>Batch</translation>
    </message>
</context>
</TS>
